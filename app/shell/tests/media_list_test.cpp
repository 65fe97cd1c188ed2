// The media list: entries own copies of their data, keep their text records, and move, insert
// and go away by index.
#include "app/shell/media_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The list's entries as the first byte of each one's data.
std::string Order(const CMediaList& list) {
  std::string order;
  // GetAt gives null outside the list, so the loop stops at GetCount; reading data[0] also needs
  // each entry to hold at least one byte.
  for (int i = 0; i < list.GetCount(); ++i) order += char(list.GetAt(i)->data[0]);
  return order;
}

// Builds a list with one single-byte entry per letter, in order. The caller owns the returned list
// and has to delete it.
CMediaList* ListOf(const std::string& letters) {
  auto* list = new CMediaList;
  for (char c : letters) {
    // The block points at the loop variable, which is gone after this pass, so the list is right
    // only because InsertAt copies the byte.
    const MediaBlock block{&c, 1, {uint32_t(c), 0}};
    EXPECT_EQ(list->InsertAt(&block, list->GetCount()), kMediaListDone);
  }
  return list;
}

// The target is the index the entry has after the move. For 0 to 2, taking a out of abcd leaves
// bcd, and putting it at index 2 gives bcad. Moving an entry onto itself succeeds; index 4, equal
// to the count, and -1 are refused and leave the order alone.
TEST(MediaList, MovesEntriesToTheTargetIndex) {
  struct Case {
    int from, to;
    const char* order;
    int result;
  } cases[] = {
      {2, 0, "cabd", kMediaListDone},  {0, 2, "bcad", kMediaListDone},
      {3, 1, "adbc", kMediaListDone},  {1, 3, "acdb", kMediaListDone},
      {1, 1, "abcd", kMediaListDone},  {4, 0, "abcd", kMediaListBadArgument},
      {0, -1, "abcd", kMediaListBadArgument},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to));
    CMediaList* list = ListOf("abcd");
    EXPECT_EQ(list->Move(c.from, c.to), c.result);
    EXPECT_EQ(Order(*list), c.order);
    delete list;
  }
}

TEST(MediaList, InsertsCopiesBeforeTheIndexOrAtTheEnd) {
  CMediaList* list = ListOf("ac");
  char b = 'b', z = 'z', y = 'y';
  MediaBlock block{&b, 1, {7, 9}};
  EXPECT_EQ(list->InsertAt(&block, 1), kMediaListDone);
  block.data = &z;
  EXPECT_EQ(list->InsertAt(&block, 10), kMediaListDone);  // past the end: appended
  block.data = &y;
  // A negative index appends as well, so y lands behind z.
  EXPECT_EQ(list->InsertAt(&block, -1), kMediaListDone);
  EXPECT_EQ(Order(*list), "abczy");
  b = 'x';  // the list holds its own copy
  EXPECT_EQ(list->GetAt(1)->data[0], 'b');
  EXPECT_EQ(list->GetAt(1)->values[0], 7u);
  EXPECT_EQ(list->GetAt(1)->values[1], 9u);
  EXPECT_EQ(list->GetAt(5), nullptr);
  EXPECT_EQ(list->GetAt(-1), nullptr);
  EXPECT_EQ(list->InsertAt(nullptr, 0), kMediaListBadArgument);

  EXPECT_EQ(list->RemoveAt(0), kMediaListDone);
  // Four entries are left, so 4 is one past the last. Unlike InsertAt, RemoveAt refuses such an
  // index instead of adjusting it.
  EXPECT_EQ(list->RemoveAt(4), kMediaListBadArgument);
  EXPECT_EQ(Order(*list), "bczy");
  list->RemoveAll();
  EXPECT_EQ(list->GetCount(), 0);
  delete list;
}

TEST(MediaList, DataGrowsOnlyWhenItNoLongerFits) {
  CMediaList list;
  const std::vector<uint8_t> small(16, 1), smaller(4, 2), large(64, 3);
  MediaBlock block{small.data(), uint32_t(small.size()), {1, 2}};
  ASSERT_EQ(list.InsertAt(&block, 0), kMediaListDone);
  // Kept to tell whether later calls reuse the buffer, which was made for 16 bytes.
  const uint8_t* first = list.GetAt(0)->data;

  block = MediaBlock{smaller.data(), uint32_t(smaller.size()), {3, 4}};
  EXPECT_EQ(list.SetDataAt(&block, 0), kMediaListDone);
  EXPECT_EQ(list.GetAt(0)->data, first);  // fits: the old buffer is used again
  EXPECT_EQ(list.GetAt(0)->size, 4u);
  EXPECT_EQ(list.GetAt(0)->values[0], 3u);

  // 64 bytes do not fit in the 16 of the first buffer. The contents are compared and not the
  // address, since an allocation may return any address.
  block = MediaBlock{large.data(), uint32_t(large.size()), {5, 6}};
  EXPECT_EQ(list.SetDataAt(&block, 0), kMediaListDone);
  EXPECT_EQ(list.GetAt(0)->size, 64u);
  EXPECT_EQ(std::vector<uint8_t>(list.GetAt(0)->data, list.GetAt(0)->data + 64), large);

  EXPECT_EQ(list.SetDataAt(nullptr, 0), kMediaListBadArgument);
  block.data = nullptr;
  EXPECT_EQ(list.SetDataAt(&block, 0), kMediaListBadArgument);
  // Valid data again, so that index 1 in a list of one entry is the only reason left to refuse.
  block.data = large.data();
  EXPECT_EQ(list.SetDataAt(&block, 1), kMediaListBadArgument);
}

TEST(MediaList, KeepsTextRecordsOfItsEntries) {
  CMediaList* list = ListOf("ab");
  TextItem style{};
  std::u16string text = u"Hello";
  // copy() writes no terminator; the zeroed style supplies the one that the comparisons below rely
  // on.
  text.copy(style.text, text.size());
  style.colors[2] = 0x0000FF;
  style.rect = RECT{1, 2, 3, 4};
  EXPECT_EQ(list->SetNameAt(&style, 1), kMediaListDone);
  EXPECT_EQ(std::u16string(list->GetNameAt(1)->text), u"Hello");
  EXPECT_EQ(list->GetNameAt(1)->colors[2], 0x0000FFu);
  EXPECT_EQ(list->GetNameAt(0)->text[0], 0);  // zeroed at creation
  EXPECT_EQ(list->GetNameAt(2), nullptr);
  // A missing index gives its own result here, not the kMediaListBadArgument that SetDataAt
  // returns.
  EXPECT_EQ(list->SetNameAt(&style, 2), kMediaListMissing);
  // Moving an entry takes its text along.
  EXPECT_EQ(list->Move(1, 0), kMediaListDone);
  EXPECT_EQ(std::u16string(list->GetNameAt(0)->text), u"Hello");
  delete list;
}

}  // namespace
