#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "winapi/kernel/tests/kernel_fixture.h"

namespace {

using FilesTest = KernelTest;

std::string ReadHost(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

HANDLE Open(const char16_t* name, DWORD access, DWORD disposition) {
  return CreateFileW(name, access, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST_F(FilesTest, FirstUseLaysOutThePhoneFolders) {
  for (const char16_t* folder : {u"\\My Documents\\My Pictures", u"\\My Documents\\My Videos",
                                 u"\\My Documents\\My Music", u"\\My Documents\\DCIM", u"\\Windows",
                                 u"\\Program Files\\Clipsmith", u"\\My Storage", u"\\Temp"})
    EXPECT_EQ(GetFileAttributesW(folder), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
}

TEST_F(FilesTest, DevicePathsMapIntoTheRootWithoutCase) {
  struct Case {
    const char16_t* device;
    std::string host;
  } cases[] = {
      {u"\\My Documents\\My Videos", "My Documents/My Videos"},
      {u"\\my documents\\MY VIDEOS\\", "My Documents/My Videos"},
      {u"/My Documents/My Videos", "My Documents/My Videos"},
      {u"My Documents\\new.mp4", "My Documents/new.mp4"},  // no current folder: root
      {u"\\Temp\\..\\..\\..\\Temp", "Temp"},               // never above the root
      {u"\\Temp\\.\\a.txt", "Temp/a.txt"},
      {u"\\", ""},
  };
  for (const Case& c : cases) {
    std::string expected = c.host.empty() ? root_ : root_ + "/" + c.host;
    EXPECT_EQ(winapi::test::HostPath(c.device), expected) << c.host;
  }
}

TEST_F(FilesTest, WriteReadSeekAndSize) {
  HANDLE file = Open(u"\\Temp\\Data.bin", GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD done = 0;
  ASSERT_TRUE(WriteFile(file, "0123456789", 10, &done, nullptr));
  EXPECT_EQ(done, 10u);
  EXPECT_EQ(GetFileSize(file, nullptr), 10u);
  EXPECT_EQ(SetFilePointer(file, -4, nullptr, FILE_END), 6u);
  char buffer[16] = {};
  ASSERT_TRUE(ReadFile(file, buffer, sizeof buffer, &done, nullptr));
  EXPECT_EQ(done, 4u);
  EXPECT_EQ(std::string(buffer, 4), "6789");
  ASSERT_TRUE(ReadFile(file, buffer, sizeof buffer, &done, nullptr));
  EXPECT_EQ(done, 0u);  // end of file is a successful read of nothing
  EXPECT_EQ(SetFilePointer(file, 2, nullptr, FILE_BEGIN), 2u);
  EXPECT_EQ(SetFilePointer(file, 3, nullptr, FILE_CURRENT), 5u);
  EXPECT_EQ(SetFilePointer(file, -1, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
  LONG high = 1;  // 4 GiB + 3: beyond the file is allowed, as on the platform
  EXPECT_EQ(SetFilePointer(file, 3, &high, FILE_BEGIN), 3u);
  EXPECT_EQ(high, 1);
  EXPECT_EQ(SetFilePointer(file, 5, nullptr, FILE_BEGIN), 5u);
  EXPECT_TRUE(SetEndOfFile(file));
  EXPECT_TRUE(FlushFileBuffers(file));
  EXPECT_TRUE(CloseHandle(file));
  EXPECT_EQ(ReadHost(Host("Temp/Data.bin")), "01234");
}

TEST_F(FilesTest, DispositionsAndTheirErrors) {
  struct Case {
    bool exists;
    DWORD disposition;
    bool opens;
    DWORD error;
    std::string content_after;  // what the existing "old" file holds afterwards
  } cases[] = {
      {false, CREATE_NEW, true, 0, ""},
      {true, CREATE_NEW, false, ERROR_FILE_EXISTS, "old"},
      {false, CREATE_ALWAYS, true, 0, ""},
      {true, CREATE_ALWAYS, true, ERROR_ALREADY_EXISTS, ""},
      {false, OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND, ""},
      {true, OPEN_EXISTING, true, 0, "old"},
      {false, OPEN_ALWAYS, true, 0, ""},
      {true, OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS, "old"},
      {false, TRUNCATE_EXISTING, false, ERROR_FILE_NOT_FOUND, ""},
      {true, TRUNCATE_EXISTING, true, 0, ""},
  };
  for (const Case& c : cases) {
    std::remove(Host("Temp/f.txt").c_str());
    if (c.exists) std::ofstream(Host("Temp/f.txt")) << "old";
    HANDLE file = Open(u"\\TEMP\\f.txt", GENERIC_READ | GENERIC_WRITE, c.disposition);
    EXPECT_EQ(file != INVALID_HANDLE_VALUE, c.opens) << c.disposition << " exists " << c.exists;
    EXPECT_EQ(GetLastError(), c.error) << c.disposition << " exists " << c.exists;
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    EXPECT_EQ(ReadHost(Host("Temp/f.txt")), c.content_after) << c.disposition;
  }
  EXPECT_EQ(Open(u"\\Missing\\f.txt", GENERIC_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(Open(u"\\Temp", GENERIC_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(Open(u"\\Temp\\a*b", GENERIC_WRITE, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
  EXPECT_EQ(Open(nullptr, GENERIC_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
}

TEST_F(FilesTest, ReadOnlyFilesRefuseWriting) {
  std::ofstream(Host("Temp/ro.txt")) << "keep";
  ASSERT_TRUE(SetFileAttributesW(u"\\Temp\\ro.txt", FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(GetFileAttributesW(u"\\Temp\\ro.txt"), static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(Open(u"\\Temp\\ro.txt", GENERIC_WRITE, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  HANDLE reader = Open(u"\\Temp\\ro.txt", GENERIC_READ, OPEN_EXISTING);
  EXPECT_NE(reader, INVALID_HANDLE_VALUE);
  CloseHandle(reader);
  EXPECT_FALSE(DeleteFileW(u"\\Temp\\ro.txt"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  ASSERT_TRUE(SetFileAttributesW(u"\\Temp\\ro.txt", FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetFileAttributesW(u"\\Temp\\ro.txt"), static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
}

TEST_F(FilesTest, InjectedFaultsFailTheNthCall) {
  HANDLE file = Open(u"\\Temp\\x", GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
  winapi::test::FailNth(winapi::test::Fault::kWriteFile, 2);
  DWORD done = 9;
  EXPECT_TRUE(WriteFile(file, "ab", 2, &done, nullptr));
  EXPECT_FALSE(WriteFile(file, "cd", 2, &done, nullptr));
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
  winapi::test::FailNth(winapi::test::Fault::kReadFile, 1);
  SetFilePointer(file, 0, nullptr, FILE_BEGIN);
  char c;
  EXPECT_FALSE(ReadFile(file, &c, 1, &done, nullptr));
  CloseHandle(file);
  winapi::test::FailNth(winapi::test::Fault::kCreateFile, 1);
  EXPECT_EQ(Open(u"\\Temp\\x", GENERIC_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  winapi::test::FailNth(winapi::test::Fault::kCreateFile, 2, u"*.mp4");
  HANDLE other = Open(u"/Temp/x", GENERIC_READ, OPEN_EXISTING);  // not counted
  HANDLE first = Open(u"\\Temp\\a.MP4", GENERIC_WRITE, CREATE_ALWAYS);
  EXPECT_NE(other, INVALID_HANDLE_VALUE);
  EXPECT_NE(first, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Open(u"/Temp/b.mp4", GENERIC_WRITE, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  CloseHandle(other);
  CloseHandle(first);
  EXPECT_EQ(ReadFile(INVALID_HANDLE_VALUE, &c, 1, &done, nullptr), FALSE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(FilesTest, SlowAndFullDisks) {
  HANDLE file = Open(u"\\Temp\\big", GENERIC_WRITE, CREATE_ALWAYS);
  winapi::test::DelayWrites(60);
  DWORD done = 0;
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(WriteFile(file, "abc", 3, &done, nullptr));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(60));
  winapi::test::DelayWrites(0);
  winapi::test::DiskFullAfter(5);
  EXPECT_TRUE(WriteFile(file, "defg", 4, &done, nullptr));
  EXPECT_FALSE(WriteFile(file, "hijk", 4, &done, nullptr));
  EXPECT_EQ(done, 1u);  // what fitted
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
  EXPECT_FALSE(WriteFile(file, "l", 1, &done, nullptr));
  EXPECT_EQ(done, 0u);
  winapi::test::ClearFaults();
  EXPECT_TRUE(WriteFile(file, "m", 1, &done, nullptr));
  CloseHandle(file);
  EXPECT_EQ(ReadHost(Host("Temp/big")), "abcdefghm");
}

TEST_F(FilesTest, DeleteMoveCopyAndFolders) {
  std::ofstream(Host("Temp/a.txt")) << "A";
  EXPECT_TRUE(CopyFileW(u"\\temp\\A.TXT", u"\\Temp\\b.txt", TRUE));
  EXPECT_FALSE(CopyFileW(u"\\Temp\\a.txt", u"\\Temp\\b.txt", TRUE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  EXPECT_TRUE(CopyFileW(u"\\Temp\\a.txt", u"\\Temp\\b.txt", FALSE));
  EXPECT_EQ(ReadHost(Host("Temp/b.txt")), "A");
  EXPECT_FALSE(CopyFileW(u"\\Temp\\a.txt", u"\\TEMP\\A.txt", FALSE));  // onto itself
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(ReadHost(Host("Temp/a.txt")), "A");

  EXPECT_FALSE(MoveFileW(u"\\Temp\\a.txt", u"\\Temp\\b.txt"));  // never replaces
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_TRUE(MoveFileW(u"\\Temp\\a.txt", u"\\My Storage\\c.txt"));
  EXPECT_EQ(ReadHost(Host("My Storage/c.txt")), "A");
  EXPECT_TRUE(MoveFileW(u"\\My Storage\\c.txt", u"\\My Storage\\C.TXT"));  // case only
  EXPECT_EQ(ReadHost(Host("My Storage/C.TXT")), "A");
  EXPECT_FALSE(MoveFileW(u"\\Temp\\none", u"\\Temp\\other"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  EXPECT_TRUE(CreateDirectoryW(u"\\Temp\\Sub", nullptr));
  EXPECT_FALSE(CreateDirectoryW(u"\\temp\\sub", nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_FALSE(CreateDirectoryW(u"\\Nowhere\\Sub", nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  std::ofstream(Host("Temp/Sub/f")) << "x";
  EXPECT_FALSE(RemoveDirectoryW(u"\\Temp\\Sub"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIR_NOT_EMPTY));
  EXPECT_FALSE(DeleteFileW(u"\\Temp\\Sub"));
  EXPECT_TRUE(DeleteFileW(u"\\Temp\\SUB\\F"));
  EXPECT_FALSE(DeleteFileW(u"\\Temp\\Sub\\f"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(RemoveDirectoryW(u"\\Temp\\Sub"));
  EXPECT_EQ(GetFileAttributesW(u"\\Temp\\Sub"), INVALID_FILE_ATTRIBUTES);
}

std::vector<std::u16string> List(const char16_t* pattern,
                                 std::vector<DWORD>* attributes = nullptr) {
  std::vector<std::u16string> names;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(pattern, &data);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    names.push_back(data.cFileName);
    if (attributes) attributes->push_back(data.dwFileAttributes);
  } while (FindNextFileW(find, &data));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
  EXPECT_TRUE(FindClose(find));
  return names;
}

TEST_F(FilesTest, FindListsSortedWithoutDotEntries) {
  for (const char* name : {"b.jpg", "A.JPG", "c.mp4", "a2.jpg"})
    std::ofstream(Host("Temp/") + name) << name;
  mkdir(Host("Temp/Folder").c_str(), 0777);
  std::vector<DWORD> attributes;
  EXPECT_EQ(List(u"\\Temp\\*.*", &attributes),
            (std::vector<std::u16string>{u"A.JPG", u"a2.jpg", u"b.jpg", u"c.mp4", u"Folder"}));
  EXPECT_EQ(attributes[4], static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
  EXPECT_EQ(attributes[0], static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(List(u"\\temp\\*.jpg"), (std::vector<std::u16string>{u"A.JPG", u"a2.jpg", u"b.jpg"}));
  EXPECT_EQ(List(u"\\Temp\\?.jpg"), (std::vector<std::u16string>{u"A.JPG", u"b.jpg"}));
  EXPECT_EQ(List(u"\\Temp\\folder"), (std::vector<std::u16string>{u"Folder"}));

  WIN32_FIND_DATAW data;
  EXPECT_EQ(FindFirstFileW(u"\\Temp\\*.wav", &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(FindFirstFileW(u"\\Missing\\*.*", &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

  HANDLE find = FindFirstFileW(u"\\Temp\\c.mp4", &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  EXPECT_EQ(data.nFileSizeLow, 5u);
  FILETIME ft = data.ftLastWriteTime;
  EXPECT_GT((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime,
            116444736000000000ull);
  EXPECT_FALSE(CloseHandle(reinterpret_cast<HANDLE>(reinterpret_cast<uintptr_t>(find) + 1)));
  EXPECT_TRUE(FindClose(find));
  EXPECT_FALSE(FindClose(find));
}

TEST_F(FilesTest, StorageCardIsPresentWhileItsFolderExists) {
  EXPECT_EQ(GetFileAttributesW(u"\\Storage Card"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(List(u"\\*.*").size(), 5u);  // the standard folders, no registry file
  mkdir(Host("Storage Card").c_str(), 0777);
  const DWORD card = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_TEMPORARY;
  EXPECT_EQ(GetFileAttributesW(u"\\storage card"), card);
  std::vector<DWORD> attributes;
  std::vector<std::u16string> names = List(u"\\*", &attributes);
  ASSERT_EQ(names.size(), 6u);
  for (size_t i = 0; i < names.size(); ++i)
    EXPECT_EQ(attributes[i] == card, names[i] == u"Storage Card") << i;
  EXPECT_FALSE(RemoveDirectoryW(u"\\Storage Card"));
  std::ofstream(Host("Storage Card/Clip.3gp")) << "x";
  EXPECT_EQ(GetFileAttributesW(u"\\Storage Card\\clip.3GP"),
            static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
}

TEST_F(FilesTest, MovesOntoACardOnAnotherHostVolume) {
  struct stat root_stat, shm_stat;
  if (stat(root_.c_str(), &root_stat) != 0 || stat("/dev/shm", &shm_stat) != 0 ||
      root_stat.st_dev == shm_stat.st_dev)
    GTEST_SKIP() << "no second host volume";
  char pattern[] = "/dev/shm/clipsmith-card-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  ASSERT_EQ(symlink(pattern, Host("Storage Card").c_str()), 0);
  std::ofstream(Host("Temp/clip.3gp")) << "movie";
  EXPECT_TRUE(MoveFileW(u"\\Temp\\clip.3gp", u"\\Storage Card\\clip.3gp"));
  EXPECT_EQ(ReadHost(std::string(pattern) + "/clip.3gp"), "movie");
  EXPECT_EQ(GetFileAttributesW(u"\\Temp\\clip.3gp"), INVALID_FILE_ATTRIBUTES);
  CreateDirectoryW(u"\\Temp\\Folder", nullptr);
  EXPECT_FALSE(MoveFileW(u"\\Temp\\Folder", u"\\Storage Card\\Folder"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SAME_DEVICE));
  std::filesystem::remove_all(pattern);
}

TEST_F(FilesTest, DiskFreeSpaceComesFromTheVolumeOrTheTest) {
  ULARGE_INTEGER free_bytes, total, total_free;
  ASSERT_TRUE(GetDiskFreeSpaceExW(u"\\My Documents", &free_bytes, &total, &total_free));
  EXPECT_GT(total.QuadPart, 0u);
  EXPECT_LE(free_bytes.QuadPart, total.QuadPart);
  mkdir(Host("Storage Card").c_str(), 0777);
  winapi::test::SetDiskFree(u"\\Storage Card", (4ull << 30) + 500000, 8ull << 30);
  ASSERT_TRUE(GetDiskFreeSpaceExW(u"\\Storage Card\\", &free_bytes, &total, nullptr));
  EXPECT_EQ(free_bytes.QuadPart, (4ull << 30) + 500000);
  EXPECT_EQ(total.QuadPart, 8ull << 30);
  ASSERT_TRUE(GetDiskFreeSpaceExW(u"\\", &free_bytes, nullptr, nullptr));
  EXPECT_NE(free_bytes.QuadPart, (4ull << 30) + 500000);  // the root is another volume
  EXPECT_FALSE(GetDiskFreeSpaceExW(u"\\No Such Folder", &free_bytes, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(FilesTest, StdioOnDevicePaths) {
  FILE* file = _wfopen(u"\\Windows\\Foreman.yuv", u"wb");
  ASSERT_NE(file, nullptr);
  std::fputs("yuv", file);
  std::fclose(file);
  file = _wfopen(u"\\windows\\foreman.YUV", u"rb");
  ASSERT_NE(file, nullptr);
  char text[4] = {};
  EXPECT_EQ(std::fread(text, 1, 3, file), 3u);
  std::fclose(file);
  EXPECT_STREQ(text, "yuv");
}

}  // namespace
