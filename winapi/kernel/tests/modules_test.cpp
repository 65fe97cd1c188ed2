#include <filesystem>
#include <fstream>
#include <string>

#include "winapi/kernel/tests/kernel_fixture.h"

namespace {

class ModulesTest : public KernelTest {
 protected:
  void Install(const char* from, const std::string& device_relative) {
    std::filesystem::copy_file(from, Host(device_relative),
                               std::filesystem::copy_options::overwrite_existing);
  }
};

TEST_F(ModulesTest, LoadsFromWindowsFolderAndSharesOneModule) {
  Install(TEST_MODULE_PATH, "Windows/TestMod.dll");
  HMODULE first = LoadLibraryW(u"testmod.DLL");
  ASSERT_NE(first, nullptr);
  auto answer = reinterpret_cast<int (*)()>(GetProcAddressW(first, u"Answer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  auto attached = reinterpret_cast<int* (*)()>(GetProcAddressW(first, u"AttachCount"));
  int before = *attached();
  auto loader = reinterpret_cast<DWORD (*)()>(GetProcAddressW(first, u"LoaderThread"));
  ASSERT_NE(loader, nullptr);
  EXPECT_EQ(loader(), GetCurrentThreadId());  // the module calls into the program's stand-in
  HMODULE second = LoadLibraryW(u"\\Windows\\TestMod.dll");
  EXPECT_EQ(second, first);
  EXPECT_EQ(*attached(), before);  // DllMain runs once per load of the file, not per reference
  EXPECT_EQ(GetProcAddressW(first, u"Missing"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));

  WCHAR name[MAX_PATH];
  EXPECT_EQ(GetModuleFileNameW(first, name, MAX_PATH), 20u);
  EXPECT_EQ(std::u16string(name), u"\\Windows\\testmod.DLL");
  EXPECT_EQ(GetModuleHandleW(u"TESTMOD.dll"), first);
  EXPECT_TRUE(FreeLibrary(second));
  EXPECT_NE(GetModuleHandleW(u"testmod.dll"), nullptr);
  EXPECT_TRUE(FreeLibrary(first));
  EXPECT_EQ(GetModuleHandleW(u"testmod.dll"), nullptr);
  EXPECT_FALSE(FreeLibrary(first));
  EXPECT_EQ(GetProcAddressW(first, u"Answer"), nullptr);
}

TEST_F(ModulesTest, FailuresReportTheirCodes) {
  EXPECT_EQ(LoadLibraryW(u"absent.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  Install(TEST_MODULE_REFUSING_PATH, "Program Files/Clipsmith/refuse.dll");
  EXPECT_EQ(LoadLibraryW(u"refuse.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
  std::ofstream(Host("Windows/text.dll")) << "not a library";
  EXPECT_EQ(LoadLibraryW(u"text.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));
  EXPECT_EQ(LoadLibraryW(nullptr), nullptr);
  Install(TEST_MODULE_PATH, "Windows/TestMod.dll");
  winapi::test::FailNth(winapi::test::Fault::kLoadLibrary, 1);
  EXPECT_EQ(LoadLibraryW(u"testmod.dll"), nullptr);
}

int g_fake_value = 7;
void* FakeLookup(const char* symbol) {
  return std::string(symbol) == "Value" ? &g_fake_value : nullptr;
}

TEST_F(ModulesTest, InProcessModulesComeFirst) {
  Install(TEST_MODULE_PATH, "Windows/gx.dll");
  winapi::test::RegisterModule(u"GX.DLL", FakeLookup);
  HMODULE module = LoadLibraryW(u"gx.dll");
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddressW(module, u"Value")), &g_fake_value);
  EXPECT_EQ(GetProcAddressW(module, u"Answer"), nullptr);  // not the file's
  EXPECT_TRUE(FreeLibrary(module));
  winapi::test::UnregisterModule(u"gx.dll");
  module = LoadLibraryW(u"gx.dll");
  ASSERT_NE(module, nullptr);
  EXPECT_NE(GetProcAddressW(module, u"Answer"), nullptr);
  FreeLibrary(module);
}

TEST_F(ModulesTest, ProgramNameAndTruncation) {
  WCHAR name[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, name, MAX_PATH);
  EXPECT_EQ(std::u16string(name), u"\\Program Files\\Clipsmith\\clipsmith.exe");
  EXPECT_EQ(length, 38u);
  WCHAR small[8];
  EXPECT_EQ(GetModuleFileNameW(nullptr, small, 8), 7u);
  EXPECT_EQ(std::u16string(small), u"\\Progra");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(GetModuleFileNameW(nullptr, small, 0), 0u);
  EXPECT_NE(GetModuleHandleW(nullptr), nullptr);
}

}  // namespace
