// The component manager: identifier order, the value store, plug-ins listed in the registry
// and loaded on demand, and the growable arrays behind its tables.
#include "platform/compmgr.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing.h"
#include "platform/tests/plugin/test_plugin.h"
#include "winapi/kernel/testing.h"

namespace {

// The trailing backslash matters: List appends the subkey name straight onto this text.
constexpr char16_t kPluginKey[] = u"SOFTWARE\\Quillon\\product\\kestcm\\plug_in\\";

// A factory that succeeds without making anything. MR_OK with a null pointer then shows that the
// factory was reached, while an identifier that cannot be resolved gives MR_SYSTEM.
MRESULT MakeNothing(CompManager*, void** out) {
  *out = nullptr;
  return MR_OK;
}

// Gives each test its own temporary directory as the device root and a fresh manager created with
// a null heap. Tests add plug-ins with Install, which supplies the file, and List, which supplies
// the registry entry. The two are independent, so a test can list a file that does not exist.
class CompMgrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the XXXXXX in place, so the pattern has to be a mutable string;
    // afterwards it holds the real directory name.
    std::string pattern = (std::filesystem::temp_directory_path() / "compmgr-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    winapi::test::SetDeviceRoot(root_);
    ASSERT_EQ(CompMgr::Create(nullptr, &manager_), MR_OK);
  }
  // Tests that destroy the manager themselves set manager_ to null, which keeps it from being
  // destroyed twice here. Failure injection is switched off as well, because a failed ASSERT can
  // leave a test before it does so.
  void TearDown() override {
    if (manager_) CompMgr::Destroy(manager_);
    platform::test::FailNthAllocation(0);
    std::filesystem::remove_all(root_);
  }

  // Copies a built plug-in into the device's \Windows folder under the given name.
  void Install(const char* built, const std::string& name) {
    // copy_file creates no folders, so root_/Windows must already exist when a test installs
    // something.
    std::filesystem::copy_file(built, root_ + "/Windows/" + name,
                               std::filesystem::copy_options::overwrite_existing);
  }

  // One subkey of the plug-in list; a negative priority leaves "PRIORITY" out.
  static void List(const char16_t* under, const std::u16string& subkey, const std::u16string& path,
                   DWORD main_type = 0x1000000, DWORD sub_type = 2, int priority = 3) {
    // A failed ASSERT here returns from List only; the calling test carries on without the entry.
    HKEY key = nullptr;
    std::u16string name = std::u16string(under) + subkey;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The registry takes a size in bytes that includes the terminator: \Windows\x.dll has 14
    // characters, so (14 + 1) * 2 = 30 bytes are written. An empty path leaves the value out
    // altogether.
    if (!path.empty())
      RegSetValueExW(key, u"path", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                     DWORD((path.size() + 1) * 2));
    RegSetValueExW(key, u"MAIN_TYPE", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&main_type), 4);
    RegSetValueExW(key, u"SUB_TYPE", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&sub_type), 4);
    if (priority >= 0) {
      DWORD value = DWORD(priority);
      RegSetValueExW(key, u"PRIORITY", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
    }
    RegCloseKey(key);
  }

  // Collects records until EnumNext returns something other than MR_OK, and hands that code back
  // through end. The code differs by case: MR_NOT_FOUND when the registry has no plug-in list,
  // MR_SYSTEM when a list was read to its end. The iterator is released in both cases.
  std::vector<CompInfo> Enumerate(MRESULT* end) {
    std::vector<CompInfo> out;
    void* it = nullptr;
    EXPECT_EQ(CompMgr::EnumBegin(manager_, &it), MR_OK);
    CompInfo info;
    MRESULT result;
    while ((result = CompMgr::EnumNext(manager_, it, &info)) == MR_OK) out.push_back(info);
    *end = result;
    EXPECT_EQ(CompMgr::EnumEnd(manager_, it), MR_OK);
    return out;
  }

  // Keeps the order of the records, so callers can compare it with the expected enumeration order.
  static std::vector<uint32_t> Ids(const std::vector<CompInfo>& infos) {
    std::vector<uint32_t> ids;
    for (const CompInfo& info : infos) ids.push_back(info.id);
    return ids;
  }

  std::string root_;
  // Owned by the fixture; null means that a test has already destroyed it.
  CompManager* manager_ = nullptr;
};

TEST_F(CompMgrTest, RegistrationKeepsIdentifierOrderAndRefusesDuplicates) {
  // Registered out of order, so 10 has to go in front of 30 and 20 between them. The other three
  // arguments are id + 1 to id + 3, which lets the checks below tell main type, sub type and
  // priority apart.
  for (uint32_t id : {30u, 10u, 20u})
    EXPECT_EQ(CompMgr::RegisterComponent(manager_, id, id + 1, id + 2, id + 3, MakeNothing), MR_OK);
  // A taken identifier is refused with MR_NOT_FOUND. The loader's own identifier counts as taken
  // too, because a new manager already holds that component.
  EXPECT_EQ(CompMgr::RegisterComponent(manager_, 20, 0, 0, 0, MakeNothing), MR_NOT_FOUND);
  EXPECT_EQ(CompMgr::RegisterComponent(manager_, kCompPluginLoaderId, 0, 0, 0, MakeNothing),
            MR_NOT_FOUND);
  EXPECT_EQ(CompMgr::RegisterComponent(nullptr, 40, 0, 0, 0, MakeNothing), MR_BAD_ARG);
  EXPECT_EQ(CompMgr::RegisterComponent(manager_, 40, 0, 0, 0, nullptr), MR_BAD_ARG);

  MRESULT end = 0;
  std::vector<CompInfo> infos = Enumerate(&end);
  EXPECT_EQ(Ids(infos), (std::vector<uint32_t>{10, 20, 30, kCompPluginLoaderId}));
  EXPECT_EQ(infos[1].mainType, 21u);
  EXPECT_EQ(infos[1].subType, 22u);
  EXPECT_EQ(infos[1].priority, 23u);
  EXPECT_EQ(infos[3].mainType, 288u);
  EXPECT_EQ(infos[3].subType, 272u);
  EXPECT_EQ(end, MR_NOT_FOUND);  // no plug-in list in the registry

  // Starts as a non-null marker, so the null seen afterwards must have been written during the
  // call.
  void* made = reinterpret_cast<void*>(1);
  EXPECT_EQ(CompMgr::CreateInstance(manager_, 20, &made), MR_OK);
  EXPECT_EQ(made, nullptr);
  EXPECT_EQ(CompMgr::CreateInstance(manager_, 20, nullptr), MR_BAD_ARG);
  // Neither the table nor the registry knows this identifier, and the result is MR_SYSTEM rather
  // than the MR_NOT_FOUND used for duplicates.
  EXPECT_EQ(CompMgr::CreateInstance(manager_, 0x12345678, &made), MR_SYSTEM);
}

TEST_F(CompMgrTest, ValuesCopyPointAndKeepTheLargerStoredSize) {
  const uint32_t eight[2] = {0x11111111, 0x22222222};
  const uint32_t four = 0x33333333;
  // The second, shorter value overwrites only the first four bytes of the record. Its size stays
  // 8, so a 4-byte read is refused and an 8-byte read returns 0x33333333 followed by the old
  // 0x22222222.
  ASSERT_EQ(CompMgr::SetValue(manager_, 7, eight, 8), MR_OK);
  ASSERT_EQ(CompMgr::SetValue(manager_, 7, &four, 4), MR_OK);
  uint32_t got[2] = {};
  EXPECT_EQ(CompMgr::GetValue(manager_, 7, got, 4), MR_BUFFER_TOO_SMALL);  // still 8 bytes
  EXPECT_EQ(CompMgr::GetValue(manager_, 7, got, 8), MR_OK);
  EXPECT_EQ(got[0], 0x33333333u);
  EXPECT_EQ(got[1], 0x22222222u);

  // Any recognisable address will do here; it shows that a refused GetValuePtr leaves the caller's
  // pointer as it was.
  void* sentinel = &got;
  void* pointer = sentinel;
  EXPECT_EQ(CompMgr::GetValuePtr(manager_, 7, &pointer, 4), MR_BUFFER_TOO_SMALL);
  EXPECT_EQ(pointer, sentinel);
  EXPECT_EQ(CompMgr::GetValuePtr(manager_, 7, &pointer, 8), MR_OK);
  EXPECT_EQ(static_cast<uint32_t*>(pointer)[1], 0x22222222u);

  // A larger value replaces the record.
  const uint8_t twelve[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  ASSERT_EQ(CompMgr::SetValue(manager_, 7, twelve, 12), MR_OK);
  uint8_t back[12] = {};
  EXPECT_EQ(CompMgr::GetValue(manager_, 7, back, 12), MR_OK);
  EXPECT_EQ(std::vector<uint8_t>(back, back + 12), std::vector<uint8_t>(twelve, twelve + 12));

  EXPECT_EQ(CompMgr::RemoveValue(manager_, 7), MR_OK);
  // Removing a value that is no longer there is an error, with the same code as reading one.
  EXPECT_EQ(CompMgr::RemoveValue(manager_, 7), MR_SYSTEM);
  EXPECT_EQ(CompMgr::GetValue(manager_, 7, back, 12), MR_SYSTEM);
  EXPECT_EQ(CompMgr::GetValue(manager_, 0x92000001, back, 4), MR_SYSTEM);  // never stored

  // The calls run while the array is being initialised, in the order written; the loop only
  // compares results. Nothing is stored under identifier 1, so MR_BAD_ARG instead of MR_SYSTEM
  // from the read calls shows that arguments are checked before the lookup.
  struct Case {
    const char* what;
    MRESULT result;
  } cases[] = {
      {"get, null manager", CompMgr::GetValue(nullptr, 1, back, 4)},
      {"get, null buffer", CompMgr::GetValue(manager_, 1, nullptr, 4)},
      {"pointer, null out", CompMgr::GetValuePtr(manager_, 1, nullptr, 4)},
      {"pointer, size 0", CompMgr::GetValuePtr(manager_, 1, &pointer, 0)},
      {"set, null bytes", CompMgr::SetValue(manager_, 1, nullptr, 4)},
      {"set, size 0", CompMgr::SetValue(manager_, 1, back, 0)},
      {"remove, null manager", CompMgr::RemoveValue(nullptr, 1)},
      {"enum, null out", CompMgr::EnumBegin(manager_, nullptr)},
      {"destroy null", CompMgr::Destroy(nullptr)},
      {"create, null out", CompMgr::Create(nullptr, nullptr)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, MR_BAD_ARG) << c.what;
}

TEST_F(CompMgrTest, PluginIsLoadedOnDemandAndItsComponentsCreatedById) {
  Install(TEST_PLUGIN_GOOD_PATH, "codecs.dll");
  // The subkey name is the component identifier as eight hexadecimal digits. Both entries name the
  // same library, so loading it for one identifier also provides the other.
  List(kPluginKey, u"81001102", u"\\Windows\\codecs.dll");
  List(kPluginKey, u"81002102", u"\\Windows\\codecs.dll", 0x2000000);
  // Listing a plug-in does not load it; the first CreateInstance for one of its identifiers does.
  EXPECT_EQ(GetModuleHandleW(u"codecs.dll"), nullptr);

  void* made = nullptr;
  ASSERT_EQ(CompMgr::CreateInstance(manager_, kPluginDecoderId, &made), MR_OK);
  auto* decoder = static_cast<PluginComponent*>(made);
  EXPECT_EQ(decoder->ops->identifier(decoder), kPluginDecoderId);
  EXPECT_NE(GetModuleHandleW(u"codecs.dll"), nullptr);
  // The library registered both of its components at once.
  ASSERT_EQ(CompMgr::CreateInstance(manager_, kPluginEncoderId, &made), MR_OK);
  auto* encoder = static_cast<PluginComponent*>(made);
  EXPECT_EQ(encoder->ops->identifier(encoder), kPluginEncoderId);
  // Components must go before the manager does: destroying the manager unloads the library, and
  // with it the code these calls run.
  decoder->ops->destroy(decoder, 1);
  encoder->ops->destroy(encoder, 1);

  // The manager's end frees the libraries its loader kept.
  ASSERT_EQ(CompMgr::Destroy(manager_), MR_OK);
  manager_ = nullptr;
  EXPECT_EQ(GetModuleHandleW(u"codecs.dll"), nullptr);
}

// Each way a plug-in can fail must give the same MR_SYSTEM and a null instance, and must leave the
// manager able to load a good plug-in afterwards.
TEST_F(CompMgrTest, MissingOrBrokenPluginsAreSkippedWithOne) {
  Install(TEST_PLUGIN_FAILING_PATH, "failing.dll");
  Install(TEST_PLUGIN_NOEXPORT_PATH, "noexport.dll");
  Install(TEST_PLUGIN_GOOD_PATH, "codecs.dll");
  {
    std::FILE* junk = std::fopen((root_ + "/Windows/junk.dll").c_str(), "wb");
    ASSERT_NE(junk, nullptr);
    std::fputs("not a library at all", junk);
    std::fclose(junk);
  }
  // The path has 9 + 140 + 4 = 153 characters, which is 306 bytes before the terminator.
  std::u16string long_path = u"\\Windows\\" + std::u16string(140, u'a') + u".dll";  // > 260 bytes
  struct Case {
    const char* what;
    std::u16string subkey;
    std::u16string path;
    const char16_t* module;  // loaded afterwards, or null
  } cases[] = {
      {"no such file", u"00000001", u"\\Windows\\absent.dll", nullptr},
      {"not a library", u"00000002", u"\\Windows\\junk.dll", nullptr},
      {"no export", u"00000003", u"\\Windows\\noexport.dll", nullptr},
      {"registration fails", u"00000004", u"\\Windows\\failing.dll", u"failing.dll"},
      {"path longer than the buffer", u"00000005", long_path, nullptr},
      {"no path value", u"00000006", u"", nullptr},
  };
  for (const Case& c : cases) List(kPluginKey, c.subkey, c.path);
  List(kPluginKey, u"81001102", u"\\Windows\\codecs.dll");

  // Case i is listed under the subkey whose number is i + 1, so the first case, 00000001, is
  // requested as identifier 1.
  for (size_t i = 0; i < std::size(cases); ++i) {
    void* made = nullptr;
    EXPECT_EQ(CompMgr::CreateInstance(manager_, uint32_t(i + 1), &made), MR_SYSTEM)
        << cases[i].what;
    EXPECT_EQ(made, nullptr) << cases[i].what;
  }
  void* made = nullptr;
  EXPECT_EQ(CompMgr::CreateInstance(manager_, 0x00000077, &made), MR_SYSTEM);  // no subkey
  // The two failures differ in what stays loaded. A library without the expected export is
  // released at once, whereas one whose registration reports failure stays loaded until the
  // manager is destroyed, as the last check confirms.
  EXPECT_EQ(GetModuleHandleW(u"noexport.dll"), nullptr);  // freed again
  EXPECT_NE(GetModuleHandleW(u"failing.dll"), nullptr);   // kept until the loader closes

  // The manager still serves the good plug-in afterwards.
  ASSERT_EQ(CompMgr::CreateInstance(manager_, kPluginDecoderId, &made), MR_OK);
  static_cast<PluginComponent*>(made)->ops->destroy(static_cast<PluginComponent*>(made), 1);
  CompMgr::Destroy(manager_);
  manager_ = nullptr;
  EXPECT_EQ(GetModuleHandleW(u"failing.dll"), nullptr);
}

TEST_F(CompMgrTest, EnumerationListsUnloadedPluginsAfterTheTable) {
  // The encoder is listed before the decoder on purpose, yet the decoder is expected first in the
  // enumeration.
  List(kPluginKey, u"81002102", u"\\Windows\\codecs.dll", 0x2000000, 2, 3);
  List(kPluginKey, u"81001102", u"\\Windows\\codecs.dll", 0x1000000, 2, 3);
  List(kPluginKey, u"00000050", u"\\Windows\\x.dll", 1, 1, -1);  // no PRIORITY: skipped
  List(kPluginKey, u"junk", u"\\Windows\\x.dll");                 // not an identifier
  List(kPluginKey, u"81001102x", u"\\Windows\\x.dll");            // nor this
  List(kPluginKey, u"00000040", u"\\Windows\\x.dll", 4, 5, 6);   // registered in-process below
  // Identifier 0x40 now exists both in the table and in the registry list. It must appear once,
  // with the 7, 8, 9 given here and not the 4, 5, 6 from the registry.
  ASSERT_EQ(CompMgr::RegisterComponent(manager_, 0x40, 7, 8, 9, MakeNothing), MR_OK);

  MRESULT end = 0;
  std::vector<CompInfo> infos = Enumerate(&end);
  EXPECT_EQ(Ids(infos), (std::vector<uint32_t>{0x40, kCompPluginLoaderId, kPluginDecoderId,
                                               kPluginEncoderId}));
  // With a list present, running off its end gives MR_SYSTEM, unlike the MR_NOT_FOUND of a missing
  // list.
  EXPECT_EQ(end, MR_SYSTEM);
  // An ASSERT, because the checks below index up to infos[3].
  ASSERT_EQ(infos.size(), 4u);
  EXPECT_EQ(infos[0].mainType, 7u);  // the registered record, not the registry's
  EXPECT_EQ(infos[3].mainType, 0x2000000u);
  EXPECT_EQ(infos[3].priority, 3u);
}

// Drives the loader directly through its operations table, the same component the manager holds
// under kCompPluginLoaderId: open, then queries, enumeration and load, then close.
TEST_F(CompMgrTest, LoaderIsAComponentOfItsOwn) {
  Install(TEST_PLUGIN_GOOD_PATH, "codecs.dll");
  List(kPluginKey, u"81001102", u"\\Windows\\codecs.dll", 0x1000000, 2, 3);
  // This entry has neither a path nor a priority. It must be missing from both the information
  // query and the enumeration below.
  List(kPluginKey, u"00000009", u"", 5, 6, -1);

  void* made = nullptr;
  ASSERT_EQ(CompMgr::CreateInstance(manager_, kCompPluginLoaderId, &made), MR_OK);
  auto* loader = static_cast<CompPluginLoader*>(made);
  EXPECT_EQ(loader->ops->open(loader, u"SOFTWARE\\Nowhere\\"), MR_SYSTEM);
  // A loader whose open failed still has to be closed; the test then creates a new one instead of
  // opening this one again.
  EXPECT_EQ(loader->ops->close(loader), MR_OK);

  ASSERT_EQ(CompMgr::CreateInstance(manager_, kCompPluginLoaderId, &made), MR_OK);
  loader = static_cast<CompPluginLoader*>(made);
  // A null path is accepted, and the loader then finds the entries listed under kPluginKey.
  ASSERT_EQ(loader->ops->open(loader, nullptr), MR_OK);
  // The nines cannot be mistaken for the expected version 1.0.0: the sum below is 1 * 100 + 0 * 10
  // + 0 = 100, while untouched variables would give 999.
  uint32_t id = 0, major = 9, minor = 9, build = 9;
  const WCHAR* text = nullptr;
  EXPECT_EQ(loader->ops->identifier(loader, &id), MR_OK);
  EXPECT_EQ(id, kCompPluginLoaderId);
  EXPECT_EQ(loader->ops->version(loader, &major, &minor, &build, &text), MR_OK);
  // Each output of version is optional, even all of them together.
  EXPECT_EQ(loader->ops->version(loader, nullptr, nullptr, nullptr, nullptr), MR_OK);
  EXPECT_EQ(major * 100 + minor * 10 + build, 100u);
  EXPECT_EQ(std::u16string(text), u"05072006");

  CompInfo info{};
  EXPECT_EQ(loader->ops->information(loader, kPluginDecoderId, &info), MR_OK);
  EXPECT_EQ(info.mainType, 0x1000000u);
  EXPECT_EQ(loader->ops->information(loader, 9, &info), MR_SYSTEM);  // no PRIORITY
  EXPECT_EQ(loader->ops->information(loader, 9, nullptr), MR_BAD_ARG);

  void* index = nullptr;
  ASSERT_EQ(loader->ops->enumBegin(loader, &index), MR_OK);
  EXPECT_EQ(loader->ops->enumNext(loader, index, &info), MR_OK);
  EXPECT_EQ(info.id, kPluginDecoderId);
  // Identifier 9 has no priority and is passed over, so the list ends after a single record.
  EXPECT_EQ(loader->ops->enumNext(loader, index, &info), MR_SYSTEM);
  EXPECT_EQ(loader->ops->enumEnd(loader, index), MR_OK);

  EXPECT_EQ(loader->ops->load(loader, kPluginDecoderId), MR_OK);
  ASSERT_EQ(CompMgr::CreateInstance(manager_, kPluginDecoderId, &made), MR_OK);
  static_cast<PluginComponent*>(made)->ops->destroy(static_cast<PluginComponent*>(made), 1);
  // The table pointer is copied out first, because loader must not be read once close has run and
  // the null check below still needs the table.
  const CompPluginLoaderOps* ops = loader->ops;
  EXPECT_EQ(ops->close(loader), MR_OK);
  EXPECT_EQ(ops->close(nullptr), MR_BAD_ARG);
}

TEST_F(CompMgrTest, PluginListPathComesFromTheValueStore) {
  Install(TEST_PLUGIN_GOOD_PATH, "codecs.dll");
  const char16_t other[] = u"SOFTWARE\\Elsewhere\\";
  List(other, u"81001102", u"\\Windows\\codecs.dll");
  // sizeof counts the terminator: 19 characters and the null make 40 bytes. The 38 bytes stored
  // for the second manager further down lack it, and the path is then not used.
  ASSERT_EQ(CompMgr::SetValue(manager_, kCompKeyPluginPath, other, sizeof other), MR_OK);
  void* made = nullptr;
  // Nothing is listed under kPluginKey in this test, so success shows that the stored path was
  // used.
  ASSERT_EQ(CompMgr::CreateInstance(manager_, kPluginDecoderId, &made), MR_OK);
  static_cast<PluginComponent*>(made)->ops->destroy(static_cast<PluginComponent*>(made), 1);

  // A stored path without its terminator is not read past its end.
  CompManager* second = nullptr;
  ASSERT_EQ(CompMgr::Create(nullptr, &second), MR_OK);
  ASSERT_EQ(CompMgr::SetValue(second, kCompKeyPluginPath, other, sizeof other - 2), MR_OK);
  EXPECT_EQ(CompMgr::CreateInstance(second, kPluginDecoderId, &made), MR_SYSTEM);
  CompMgr::Destroy(second);
}

TEST_F(CompMgrTest, ManagerAndLoaderLiveOnTheGivenHeaps) {
  Install(TEST_PLUGIN_GOOD_PATH, "codecs.dll");
  List(kPluginKey, u"81001102", u"\\Windows\\codecs.dll");
  // Both arenas must outlive the manager, which is why it is destroyed at the end of the test
  // body, before these vectors are released.
  std::vector<uint8_t> arena(64 * 1024), loader_arena(16 * 1024);
  MHeap heap = MSubHeapInit(arena.data(), arena.size());
  MHeap loader_heap = MSubHeapInit(loader_arena.data(), loader_arena.size());
  ASSERT_NE(heap, nullptr);
  CompManager* manager = nullptr;
  ASSERT_EQ(CompMgr::Create(heap, &manager), MR_OK);
  // The manager object itself must lie inside the first arena, at or after its start and before
  // its end.
  EXPECT_GE(reinterpret_cast<uint8_t*>(manager), arena.data());
  EXPECT_LT(reinterpret_cast<uint8_t*>(manager), arena.data() + arena.size());
  // The value stored is the heap handle itself, so its size is that of the handle and not of the
  // arena.
  ASSERT_EQ(CompMgr::SetValue(manager, kCompKeyHeap, &loader_heap, sizeof loader_heap), MR_OK);
  void* made = nullptr;
  ASSERT_EQ(CompMgr::CreateInstance(manager, kPluginDecoderId, &made), MR_OK);
  static_cast<PluginComponent*>(made)->ops->destroy(static_cast<PluginComponent*>(made), 1);
  EXPECT_EQ(CompMgr::Destroy(manager), MR_OK);
}

TEST_F(CompMgrTest, CreationWithoutMemoryLeavesNothing) {
  // Each allocation of creation in turn fails: no manager, nothing leaked (under ASan).
  int failures = 0;
  // Round n lets n - 1 allocations succeed and fails the next. Once n exceeds the number creation
  // makes, Create succeeds and the manager is simply destroyed, so the bound of 12 need not match
  // the real count.
  for (int n = 1; n <= 12; ++n) {
    platform::test::FailNthAllocation(n);
    // The marker shows that a failed Create resets the caller's pointer to null.
    CompManager* manager = reinterpret_cast<CompManager*>(1);
    MRESULT result = CompMgr::Create(nullptr, &manager);
    // Switched off straight after the call: if creation made fewer than n allocations, the pending
    // failure would otherwise hit whatever allocates next.
    platform::test::FailNthAllocation(0);
    if (result == MR_OK) {
      CompMgr::Destroy(manager);
      continue;
    }
    ++failures;
    EXPECT_EQ(result, MR_NO_MEMORY);
    EXPECT_EQ(manager, nullptr);
  }
  EXPECT_GE(failures, 3);  // the manager, its lock and its first table all allocate

  // A failure to create an event is also reported as MR_NO_MEMORY, although no allocation failed.
  winapi::test::FailNth(winapi::test::Fault::kCreateEvent, 1);
  CompManager* manager = nullptr;
  EXPECT_EQ(CompMgr::Create(nullptr, &manager), MR_NO_MEMORY);
  winapi::test::ClearFaults();
  EXPECT_EQ(manager, nullptr);
}

// Four threads register components and store values in one manager at once. MR_SYSTEM is taken as
// a passing refusal and the call is repeated until it gives another result, so an attempt that is
// refused must leave nothing behind.
TEST_F(CompMgrTest, WritersOnManyThreadsLoseNothing) {
  constexpr uint32_t kPerThread = 150;
  auto writer = [&](uint32_t base) {
    for (uint32_t i = 0; i < kPerThread; ++i) {
      // The step of 4 with bases 1000 to 1003 keeps the threads' identifiers apart: thread 0 uses
      // 1000, 1004, 1008 and thread 1 uses 1001, 1005, 1009. Together they fill 1000 to 1599
      // without gaps.
      uint32_t id = base + i * 4;
      MRESULT r;
      while ((r = CompMgr::RegisterComponent(manager_, id, 0, 0, 0, MakeNothing)) == MR_SYSTEM) {
      }
      EXPECT_EQ(r, MR_OK);
      while ((r = CompMgr::SetValue(manager_, id, &id, 4)) == MR_SYSTEM) {
      }
      EXPECT_EQ(r, MR_OK);
    }
  };
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < 4; ++t) threads.emplace_back(writer, 1000 + t);
  for (auto& thread : threads) thread.join();

  MRESULT end = 0;
  std::vector<uint32_t> ids = Ids(Enumerate(&end));
  // 4 * 150 = 600 identifiers from the threads, plus the loader's own.
  ASSERT_EQ(ids.size(), 4 * kPerThread + 1);
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  // In a sorted list equal identifiers are neighbours, so finding no equal pair means there are no
  // duplicates.
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
  for (uint32_t id : ids) {
    if (id == kCompPluginLoaderId) continue;
    uint32_t value = 0;
    ASSERT_EQ(CompMgr::GetValue(manager_, id, &value, 4), MR_OK);
    EXPECT_EQ(value, id);
  }
}

TEST(DynArray, GrowthSteps) {
  // The expected numbers fit a step that depends on the capacity, with the sum rounded up to a
  // multiple of 8: 64 + 32 = 96, but 65 + 320 = 385 becomes 392, and 1025 + 1024 = 2049 becomes
  // 2056. For the larger capacities the step shrinks again.
  struct Case {
    uint32_t capacity, grown;
  } cases[] = {{0, 32},         {64, 96},          {65, 392},         {1024, 1344},
               {1025, 2056},    {5121, 5640},      {20481, 20616},    {204801, 204840}};
  for (const Case& c : cases) EXPECT_EQ(DynArrayGrownCapacity(c.capacity), c.grown) << c.capacity;
}

TEST(DynArray, InsertRemoveAndBounds) {
  DynArray array;
  // An element size of 6 is refused, while 4 is accepted.
  EXPECT_EQ(DynArrayInit(&array, 6, nullptr), MR_BAD_ARG);
  ASSERT_EQ(DynArrayInit(&array, 4, nullptr), MR_OK);
  // The requested 61 is rounded up to 64, so the 64 appends below fit without growing.
  ASSERT_EQ(DynArrayResize(&array, 61), MR_OK);
  EXPECT_EQ(array.capacity, 64u);
  for (uint32_t i = 0; i < 64; ++i) ASSERT_EQ(DynArrayAppend(&array, &i), MR_OK);
  EXPECT_EQ(array.capacity, 64u);
  uint32_t extra = 1000;
  // The array is full, so this insertion first grows it from 64 to 96. The elements from index 2
  // on move up by one, which takes the old last value 63 to index 64.
  ASSERT_EQ(DynArrayInsert(&array, 2, &extra), MR_OK);
  EXPECT_EQ(array.capacity, 96u);
  // last is the index of the final element, not the count: 65 elements give 64.
  EXPECT_EQ(array.last, 64);
  auto at = [&](int32_t i) { return *static_cast<uint32_t*>(DynArrayAt(&array, i)); };
  EXPECT_EQ(at(1), 1u);
  EXPECT_EQ(at(2), 1000u);
  EXPECT_EQ(at(3), 2u);
  EXPECT_EQ(at(64), 63u);

  ASSERT_EQ(DynArrayRemove(&array, 1, 3), MR_OK);  // 1, 1000, 2
  EXPECT_EQ(at(1), 3u);
  EXPECT_EQ(array.last, 61);
  // The range has to lie wholly inside the array: 62 elements remain, and three from index 60
  // would reach index 62, one past the end.
  EXPECT_EQ(DynArrayRemove(&array, 60, 3), MR_BAD_ARG);
  EXPECT_EQ(DynArrayRemove(&array, -1, 1), MR_BAD_ARG);
  // Index 62 would be the append position; 63 would leave a gap.
  EXPECT_EQ(DynArrayInsert(&array, 63, &extra), MR_BAD_ARG);
  EXPECT_EQ(DynArrayAt(&array, 62), nullptr);
  // Shrinking below the count keeps the capacity.
  ASSERT_EQ(DynArrayResize(&array, 8), MR_OK);
  EXPECT_EQ(array.capacity, 96u);
  // The array has to be emptied first: a resize to 0 gives up the storage only when no elements
  // are left. Freeing the array afterwards still succeeds.
  ASSERT_EQ(DynArrayRemove(&array, 0, 62), MR_OK);
  ASSERT_EQ(DynArrayResize(&array, 0), MR_OK);
  EXPECT_EQ(array.data, nullptr);
  EXPECT_EQ(DynArrayFree(&array), MR_OK);
}

}  // namespace
