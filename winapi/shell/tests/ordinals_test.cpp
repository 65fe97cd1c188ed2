// The shell's numbered entries and its typed registry reader.
#include <aygshell.h>
#include <regext.h>
#include <shellapi.h>

#include "winapi/kernel/tests/kernel_fixture.h"

namespace {

using ShellOrdinals = KernelTest;

TEST_F(ShellOrdinals, Ordinal9IsRecordedAndSucceeds) {
  winapi::test::ClearCallLog("shell");
  EXPECT_TRUE(SHOrdinal9());
  EXPECT_EQ(winapi::test::CallLog("shell"), std::vector<std::string>{"ordinal 9"});
}

// The activation handlers check the record's size; the extra controls and the driver
// activation only leave their trace (no driver runs here).
TEST_F(ShellOrdinals, ActivationHandlersAndDriverActivationAreRecorded) {
  winapi::test::ClearCallLog();
  SHACTIVATEINFO info{};
  info.cbSize = sizeof(info);
  HWND window = reinterpret_cast<HWND>(uintptr_t(0x40));
  EXPECT_TRUE(SHInitExtraControls());
  EXPECT_TRUE(SHHandleWMActivate(window, 1, 0, &info, 0));
  EXPECT_TRUE(SHHandleWMSettingChange(window, 0xE0, 0, &info));
  info.cbSize = 12;  // the 32-bit size
  EXPECT_FALSE(SHHandleWMActivate(window, 1, 0, &info, 0));
  EXPECT_FALSE(SHHandleWMSettingChange(window, 0xE0, 0, nullptr));
  EXPECT_EQ(winapi::test::CallLog("shell"),
            (std::vector<std::string>{"SHInitExtraControls", "SHHandleWMActivate 0x40 0x1 0x0 0x0",
                                      "SHHandleWMSettingChange 0x40 0xe0 0x0"}));
  EXPECT_EQ(ActivateDeviceEx(u"Drivers\\BuiltIn\\p310vadd", nullptr, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(winapi::test::CallLog("device"),
            std::vector<std::string>{"ActivateDeviceEx Drivers\\BuiltIn\\p310vadd"});
}

// Nothing is launched: the target and its parameters are recorded; a record of another size or
// with mask bits is refused.
TEST_F(ShellOrdinals, ShellExecuteExRecordsTheLaunch) {
  winapi::test::ClearCallLog("shell");
  SHELLEXECUTEINFO info{};
  info.cbSize = sizeof(info);
  info.lpFile = u":MSREMNET";
  info.lpParameters = u"-CMERROR 0x21 -report";
  info.nShow = SW_SHOWNORMAL;
  EXPECT_TRUE(ShellExecuteEx(&info));
  info.cbSize = 60;  // the 32-bit size
  EXPECT_FALSE(ShellExecuteEx(&info));
  info.cbSize = sizeof(info);
  info.fMask = 0x40;
  EXPECT_FALSE(ShellExecuteEx(&info));
  EXPECT_EQ(winapi::test::CallLog("shell"),
            std::vector<std::string>{"ShellExecuteEx :MSREMNET -CMERROR 0x21 -report show 1"});
}

void SetValue(const char16_t* name, DWORD type, const void* data, DWORD bytes) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"System\\State\\Battery", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), bytes),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

TEST_F(ShellOrdinals, RegistryGetDWORDReadsOnlyDwordValues) {
  const DWORD main = 0x8;
  const char16_t text[] = u"8";
  const unsigned char wide[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  SetValue(u"Main", REG_DWORD, &main, sizeof(main));
  SetValue(u"Text", REG_SZ, text, sizeof(text));
  SetValue(u"Wide", REG_BINARY, wide, sizeof(wide));

  DWORD value = 0;
  EXPECT_EQ(RegistryGetDWORD(HKEY_LOCAL_MACHINE, u"system\\state\\battery", u"main", &value), S_OK);
  EXPECT_EQ(value, 0x8u);

  struct Case {
    const char16_t* key;
    const char16_t* name;
  } failures[] = {{u"System\\State\\Battery", u"Missing"},
                  {u"System\\State\\Nowhere", u"Main"},
                  {u"System\\State\\Battery", u"Text"},
                  {u"System\\State\\Battery", u"Wide"}};
  for (const Case& c : failures) {
    value = 77;
    EXPECT_TRUE(FAILED(RegistryGetDWORD(HKEY_LOCAL_MACHINE, c.key, c.name, &value)));
    EXPECT_EQ(value, 77u) << "a failed read leaves the value alone";
  }
  EXPECT_EQ(RegistryGetDWORD(HKEY_LOCAL_MACHINE, u"System\\State\\Battery", u"Main", nullptr),
            E_INVALIDARG);
}

}  // namespace
