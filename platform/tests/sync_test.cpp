#include "platform/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <vector>

#include "winapi/kernel/tests/kernel_fixture.h"

namespace {

using SystemTest = KernelTest;

TEST_F(SystemTest, NullHandlesGiveTwo) {
  EXPECT_EQ(MMutexLock(nullptr), MR_BAD_ARG);
  EXPECT_EQ(MMutexUnlock(nullptr), MR_BAD_ARG);
  EXPECT_EQ(MMutexDestroy(nullptr), MR_OK);
  EXPECT_EQ(MEventWait(nullptr, 0), MR_BAD_ARG);
  EXPECT_EQ(MEventSet(nullptr), MR_BAD_ARG);
  EXPECT_EQ(MEventReset(nullptr), MR_BAD_ARG);
  EXPECT_EQ(MEventClose(nullptr), MR_BAD_ARG);
  EXPECT_EQ(MThreadResume(nullptr), MR_BAD_ARG);
  EXPECT_EQ(MThreadClose(nullptr), MR_OK);
  EXPECT_EQ(MThreadCreate(nullptr, nullptr), nullptr);
}

TEST_F(SystemTest, EventsWaitAndTimeOut) {
  MEvent event = MEventCreate(0);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(MEventWait(event, 0), MR_SYSTEM);  // at once
  EXPECT_EQ(MEventSet(event), MR_OK);
  EXPECT_EQ(MEventWait(event, 0xFFFFFFFFu), MR_OK);
  EXPECT_EQ(MEventWait(event, 10), MR_SYSTEM);  // auto-reset
  MEvent manual = MEventCreate(1);
  MEventSet(manual);
  EXPECT_EQ(MEventWait(manual, 0), MR_OK);
  EXPECT_EQ(MEventWait(manual, 0), MR_OK);
  EXPECT_EQ(MEventReset(manual), MR_OK);
  EXPECT_EQ(MEventWait(manual, 0), MR_SYSTEM);
  EXPECT_EQ(MEventClose(event), MR_OK);
  EXPECT_EQ(MEventClose(event), MR_SYSTEM);  // already closed
  EXPECT_EQ(MEventSet(event), MR_SYSTEM);
  MEventClose(manual);
}

struct Worker {
  MThread self = nullptr;
  std::atomic<bool> saw_handle{false};
  MMutex mutex = nullptr;
};

DWORD WorkerMain(void* argument) {
  auto* worker = static_cast<Worker*>(argument);
  worker->saw_handle = worker->self != nullptr;  // stored by the creator before it ran
  MMutexLock(worker->mutex);
  MMutexUnlock(worker->mutex);
  return 0;
}

TEST_F(SystemTest, ThreadsStartSuspendedSoTheHandleIsStoredFirst) {
  Worker worker;
  worker.mutex = MMutexCreate();
  ASSERT_NE(worker.mutex, nullptr);
  ASSERT_EQ(MMutexLock(worker.mutex), MR_OK);
  ASSERT_EQ(MMutexLock(worker.mutex), MR_OK);  // recursive for its owner
  MThread thread = MThreadCreate(WorkerMain, &worker);
  ASSERT_NE(thread, nullptr);
  MThreadSleep(0, 20);
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);  // still suspended
  worker.self = thread;
  EXPECT_EQ(MThreadResume(thread), MR_OK);
  EXPECT_EQ(WaitForSingleObject(thread, 50), WAIT_TIMEOUT);  // blocked on the mutex
  MMutexUnlock(worker.mutex);
  MMutexUnlock(worker.mutex);
  EXPECT_EQ(WaitForSingleObject(thread, 2000), WAIT_OBJECT_0);
  EXPECT_TRUE(worker.saw_handle.load());
  EXPECT_EQ(MThreadClose(thread), MR_OK);
  EXPECT_EQ(MThreadResume(thread), MR_SYSTEM);
  MMutexDestroy(worker.mutex);
}

std::vector<std::u16string> Walk(const WCHAR* path, int mode,
                                 std::vector<MFileInfo>* infos = nullptr) {
  std::vector<std::u16string> names;
  MDirFinder* finder = MDirFindFirst(path, &mode);
  EXPECT_NE(finder, nullptr);
  if (!finder) return names;
  WCHAR name[MAX_PATH];
  MFileInfo info;
  while (MDirFindNext(finder, name, &info)) {
    names.push_back(name);
    if (infos) infos->push_back(info);
  }
  MDirFindClose(finder);
  return names;
}

TEST_F(SystemTest, FolderSearchByModeAndPattern) {
  std::ofstream(Host("Temp/b.jpg")) << "12345";
  std::ofstream(Host("Temp/a.mp4")) << "1";
  CreateDirectoryW(u"\\Temp\\Sub", nullptr);
  std::vector<MFileInfo> infos;
  EXPECT_EQ(Walk(u"\\Temp\\", MDIR_BOTH, &infos),
            (std::vector<std::u16string>{u"\\Temp\\a.mp4", u"\\Temp\\b.jpg", u"\\Temp\\Sub"}));
  EXPECT_EQ(infos[1].attributes, MFILE_PLAIN);
  EXPECT_EQ(infos[1].size, 5u);
  EXPECT_GT(infos[1].modified, 1600000000u);
  EXPECT_EQ(infos[2].attributes, MFILE_FOLDER);
  EXPECT_EQ(Walk(u"\\Temp\\", MDIR_FOLDERS), std::vector<std::u16string>{u"\\Temp\\Sub"});
  EXPECT_EQ(Walk(u"/Temp/", MDIR_FILES),
            (std::vector<std::u16string>{u"/Temp/a.mp4", u"/Temp/b.jpg"}));
  EXPECT_EQ(Walk(u"\\Temp\\*.jpg", MDIR_BOTH), std::vector<std::u16string>{u"\\Temp\\b.jpg"});
  EXPECT_TRUE(Walk(u"\\Temp\\Sub\\", MDIR_BOTH).empty());  // a finder that has nothing
  EXPECT_TRUE(Walk(u"\\Nowhere\\", MDIR_BOTH).empty());
  int mode = MDIR_BOTH;
  EXPECT_EQ(MDirFindFirst(nullptr, &mode), nullptr);
  EXPECT_EQ(MDirFindFirst(u"\\Temp\\", nullptr), nullptr);
  std::u16string too_long(MAX_PATH, u'x');
  EXPECT_EQ(MDirFindFirst(too_long.c_str(), &mode), nullptr);
  EXPECT_EQ(MDirFindNext(nullptr, nullptr, nullptr), 0);
  MDirFindClose(nullptr);
}

TEST_F(SystemTest, ExistenceAndFolders) {
  MFileInfo info{};
  EXPECT_EQ(MFileExists(&info, u"\\Temp"), 1);
  EXPECT_EQ(info.attributes, MFILE_FOLDER);
  EXPECT_EQ(MFileExists(&info, u"\\Temp\\none"), 0);
  EXPECT_EQ(MFileExists(&info, nullptr), 0);
  EXPECT_NE(MIsDirectory(u"\\My Documents"), 0);
  EXPECT_EQ(MIsDirectory(u"\\Missing"), 0);
  EXPECT_EQ(MDirCreate(u"\\Temp\\New"), 1);
  EXPECT_EQ(MDirCreate(u"\\Temp\\New"), 0);
  EXPECT_EQ(MDirCreate(u"\\A\\B"), 0);  // one level only
  EXPECT_EQ(MDirRemove(u"\\Temp\\New"), 1);
  EXPECT_EQ(MDirRemove(u"\\Temp\\New"), 0);
  std::ofstream(Host("Temp/ro")) << "x";
  SetFileAttributesW(u"\\Temp\\ro", FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(MFileExists(&info, u"\\Temp\\ro"), 1);
  EXPECT_EQ(info.attributes, MFILE_READONLY);
  mkdir(Host("Storage Card").c_str(), 0777);
  EXPECT_EQ(MFileExists(&info, u"\\Storage Card"), 1);
  EXPECT_EQ(info.attributes, MFILE_FOLDER);
}

TEST_F(SystemTest, FileTimes) {
  EXPECT_EQ(MFileTimeToUnix(0, 0), 0u);
  const uint64_t epoch = 116444736000000000ull;
  EXPECT_EQ(MFileTimeToUnix(static_cast<uint32_t>(epoch), static_cast<uint32_t>(epoch >> 32)), 0u);
  const uint64_t later = epoch + 1234567890ull * 10000000ull + 9999999;
  EXPECT_EQ(MFileTimeToUnix(static_cast<uint32_t>(later), static_cast<uint32_t>(later >> 32)),
            1234567890u);
  EXPECT_EQ(MFileTimeToUnix(0xFFFFFFFFu, 0xFFFFFFFFu), 0xFFFFFFFFu);
}

TEST_F(SystemTest, DiskFreeSpaceSaturatesAboveFourGigabytes) {
  mkdir(Host("Storage Card").c_str(), 0777);
  uint32_t bytes = 7;
  winapi::test::SetDiskFree(u"\\Storage Card", (4ull << 30) + 500000, 16ull << 30);
  EXPECT_EQ(MGetDiskFreeSpace(u"\\Storage Card\\", &bytes), MR_OK);
  EXPECT_EQ(bytes, 0xFFFFFFFFu);
  winapi::test::SetDiskFree(u"\\", 123456789, 1ull << 30);
  EXPECT_EQ(MGetDiskFreeSpace(u"\\My Documents", &bytes), MR_OK);
  EXPECT_EQ(bytes, 123456789u);
  EXPECT_EQ(MGetDiskFreeSpace(u"", &bytes), MR_BAD_ARG);
  EXPECT_EQ(MGetDiskFreeSpace(nullptr, &bytes), MR_BAD_ARG);
  bytes = 7;
  EXPECT_EQ(MGetDiskFreeSpace(u"\\No Such Place", &bytes), MR_SYSTEM);
  EXPECT_EQ(bytes, 0u);
}

TEST_F(SystemTest, ModuleFolderNeedsItsLengthPlusTwo) {
  const std::u16string folder = u"\\Program Files\\Clipsmith\\";
  const int length = static_cast<int>(folder.size());
  WCHAR buffer[MAX_PATH];
  EXPECT_EQ(MGetModuleDir(buffer, length + 1), MR_SYSTEM);
  EXPECT_EQ(MGetModuleDir(buffer, length + 2), MR_OK);
  EXPECT_EQ(std::u16string(buffer), folder);
  EXPECT_EQ(MGetModuleDir(nullptr, MAX_PATH), MR_BAD_ARG);
}

TEST_F(SystemTest, RandomAndTicks) {
  winapi::test::UseManualClock(true);
  winapi::test::SetTick(1000);
  int first = MRandom();
  EXPECT_EQ(MRandom(), first);  // same tick, same seed
  EXPECT_EQ(MGetTickCount(), 1000u);
  winapi::test::UseManualClock(false);
}

}  // namespace
