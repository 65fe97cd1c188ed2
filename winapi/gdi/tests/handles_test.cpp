// The handle table under threads: objects are made, looked up and deleted on several threads
// at once, across the table's growth, and each thread only ever sees its own objects.
#include <gtest/gtest.h>
#include <windows.h>

#include <set>
#include <thread>
#include <vector>

namespace {

TEST(HandleTable, ThreadsMakingAndDeletingObjectsSeeOnlyTheirOwn) {
  constexpr int kThreads = 4, kObjects = 1500, kRounds = 3;  // well past one block of slots
  std::vector<std::vector<HBRUSH>> dead(kThreads);
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &dead, &failures] {
      for (int round = 0; round < kRounds; ++round) {
        std::vector<HBRUSH> mine;
        for (int i = 0; i < kObjects; ++i) {
          HBRUSH b = CreateSolidBrush(RGB(t, i & 255, round));
          if (!b) ++failures[t];
          mine.push_back(b);
        }
        // Each handle still names a live brush that fills.
        HDC dc = CreateCompatibleDC(nullptr);
        HBITMAP bitmap = CreateCompatibleBitmap(dc, 1, 1);
        HGDIOBJ old = SelectObject(dc, bitmap);
        for (int i = 0; i < kObjects; i += 7) {
          RECT r{0, 0, 1, 1};
          if (!FillRect(dc, &r, mine[size_t(i)]) || GetObjectType(mine[size_t(i)]) != OBJ_BRUSH)
            ++failures[t];
        }
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
        for (size_t i = 0; i < mine.size(); i += 2) {
          if (!DeleteObject(mine[i])) ++failures[t];
          dead[size_t(t)].push_back(mine[i]);
        }
        for (size_t i = 1; i < mine.size(); i += 2)
          if (GetObjectType(mine[i]) != OBJ_BRUSH || !DeleteObject(mine[i])) ++failures[t];
      }
    });
  for (std::thread& thread : threads) thread.join();
  std::set<HBRUSH> seen;
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(failures[size_t(t)], 0) << "thread " << t;
    for (HBRUSH b : dead[size_t(t)]) {
      EXPECT_TRUE(seen.insert(b).second) << "a handle value came back";
      EXPECT_EQ(GetObjectType(b), 0u);
    }
  }
}

}  // namespace
