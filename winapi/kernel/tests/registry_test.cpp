#include <fstream>
#include <string>
#include <vector>

#include "winapi/kernel/tests/kernel_fixture.h"

namespace {

using RegistryTest = KernelTest;

std::vector<std::u16string> SubKeys(HKEY key) {
  std::vector<std::u16string> names;
  for (DWORD i = 0;; ++i) {
    WCHAR name[64];
    DWORD chars = 64;
    LONG result = RegEnumKeyExW(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr);
    if (result == ERROR_NO_MORE_ITEMS) break;
    EXPECT_EQ(result, ERROR_SUCCESS);
    names.emplace_back(name, chars);
  }
  return names;
}

std::vector<std::u16string> ValueNames(HKEY key) {
  std::vector<std::u16string> names;
  for (DWORD i = 0;; ++i) {
    WCHAR name[32];
    DWORD chars = 32;
    if (RegEnumValueW(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
      break;
    names.emplace_back(name);
  }
  return names;
}

DWORD SetDword(HKEY key, const char16_t* name, DWORD value) {
  return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
}

TEST_F(RegistryTest, RoundTripKeepsValuesAndSortedOrderAcrossAReload) {
  const char16_t* base = u"SOFTWARE\\Quillon\\product\\kestcm\\plug_in";
  for (const char16_t* id : {u"8100000B", u"81000002", u"a1000000", u"81000010"}) {
    HKEY key;
    DWORD disposition = 0;
    std::u16string path = std::u16string(base) + u"\\" + id;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    const char16_t text[] = u"\\Windows\\plug \"one\".dll";
    EXPECT_EQ(
        RegSetValueExW(key, u"path", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text),
        ERROR_SUCCESS);
    EXPECT_EQ(SetDword(key, u"PRIORITY", 3), ERROR_SUCCESS);
    const char16_t lines[] = u"one\r\ntwo";
    EXPECT_EQ(RegSetValueExW(key, u"Lines", 0, REG_SZ, reinterpret_cast<const BYTE*>(lines),
                             sizeof lines),
              ERROR_SUCCESS);
    const BYTE blob[] = {1, 0, 0xFF};
    EXPECT_EQ(RegSetValueExW(key, u"Blob", 0, REG_BINARY, blob, 3), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  }
  const std::vector<std::u16string> expected = {u"81000002", u"8100000B", u"81000010", u"a1000000"};
  winapi::test::ReloadRegistry();

  HKEY plug_ins;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"software\\QUILLON\\Product\\kestcm\\plug_in", 0,
                          KEY_READ, &plug_ins),
            ERROR_SUCCESS);
  EXPECT_EQ(SubKeys(plug_ins), expected);
  HKEY key;
  ASSERT_EQ(RegOpenKeyExW(plug_ins, u"8100000b", 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD type = 0, value = 0, bytes = 4;
  EXPECT_EQ(
      RegQueryValueExW(key, u"priority", nullptr, &type, reinterpret_cast<BYTE*>(&value), &bytes),
      ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(value, 3u);
  WCHAR text[64];
  bytes = sizeof text;
  EXPECT_EQ(RegQueryValueExW(key, u"path", nullptr, &type, reinterpret_cast<BYTE*>(text), &bytes),
            ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(std::u16string(text), u"\\Windows\\plug \"one\".dll");
  EXPECT_EQ(bytes, sizeof(u"\\Windows\\plug \"one\".dll"));
  BYTE blob[8];
  bytes = sizeof blob;
  EXPECT_EQ(RegQueryValueExW(key, u"Blob", nullptr, &type, blob, &bytes), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
  EXPECT_EQ(bytes, 3u);
  EXPECT_EQ(blob[2], 0xFF);

  // Values enumerate in name order too.
  std::vector<std::u16string> values = ValueNames(key);
  EXPECT_EQ(values, (std::vector<std::u16string>{u"Blob", u"Lines", u"path", u"PRIORITY"}));
  bytes = sizeof text;  // a text with line breaks survives the file
  EXPECT_EQ(RegQueryValueExW(key, u"Lines", nullptr, &type, reinterpret_cast<BYTE*>(text), &bytes),
            ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(std::u16string(text), u"one\r\ntwo");
  RegCloseKey(key);
  RegCloseKey(plug_ins);
}

TEST_F(RegistryTest, SizesAndMissingEntries) {
  HKEY key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"System\\State\\Battery", 0, nullptr, 0, 0,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  SetDword(key, u"Main", 0x8);
  DWORD bytes = 0, type = 0;
  EXPECT_EQ(RegQueryValueExW(key, u"Main", nullptr, &type, nullptr, &bytes), ERROR_SUCCESS);
  EXPECT_EQ(bytes, 4u);
  BYTE small[2];
  bytes = sizeof small;
  EXPECT_EQ(RegQueryValueExW(key, u"Main", nullptr, &type, small, &bytes), ERROR_MORE_DATA);
  EXPECT_EQ(bytes, 4u);
  EXPECT_EQ(RegQueryValueExW(key, u"Other", nullptr, &type, nullptr, &bytes), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegSetValueExW(key, u"Bad", 0, REG_DWORD, small, 2), ERROR_INVALID_PARAMETER);
  // Line breaks in names would split the file's lines.
  EXPECT_EQ(SetDword(key, u"a\nb", 1), ERROR_INVALID_PARAMETER);
  HKEY broken = nullptr;
  EXPECT_EQ(RegCreateKeyExW(key, u"x\r\n[y]", 0, nullptr, 0, 0, nullptr, &broken, nullptr),
            ERROR_INVALID_PARAMETER);
  WCHAR name[4];
  DWORD chars = 4;
  HKEY state;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"System\\State", 0, 0, &state), ERROR_SUCCESS);
  EXPECT_EQ(RegEnumKeyExW(state, 0, name, &chars, nullptr, nullptr, nullptr, nullptr),
            ERROR_MORE_DATA);
  EXPECT_EQ(RegEnumKeyExW(state, 1, name, &chars, nullptr, nullptr, nullptr, nullptr),
            ERROR_NO_MORE_ITEMS);
  HKEY missing = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"System\\Nothing", 0, 0, &missing),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(missing, nullptr);
  EXPECT_EQ(RegDeleteValueW(key, u"Main"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(key, u"Main"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"System\\State"), ERROR_SUCCESS);
  EXPECT_EQ(RegOpenKeyExW(state, nullptr, 0, 0, &key), ERROR_SUCCESS);  // old handle still usable
  RegCloseKey(key);
  RegCloseKey(state);
  EXPECT_EQ(RegCloseKey(state), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegQueryValueExW(state, u"x", nullptr, nullptr, nullptr, nullptr),
            ERROR_INVALID_HANDLE);
}

TEST_F(RegistryTest, FileIsTextAndBadLinesAreSkipped) {
  std::ofstream(Host("registry.txt")) << "; phone state\n"
                                      << "[HKEY_LOCAL_MACHINE\\System\\State\\Battery]\n"
                                      << "\"Main\"=dword:0000000a\n"
                                      << "\"Broken\"=dword:xyz\n"
                                      << "\"Long\"=dword:123456789\n"
                                      << "\"Cut\"=\"no end\n"
                                      << "\"Hex\"=hex:0\n"
                                      << "garbage line\n"
                                      << "[HKEY_NOWHERE\\X]\n"
                                      << "\"Lost\"=dword:00000001\n"
                                      << "[HKEY_LOCAL_MACHINE\\ControlPanel\\VibeTonz]\n"
                                      << "\"TouchVibeOn\"=dword:00000001\r\n"
                                      << "@=\"d\xC3\xA9\"\n";
  winapi::test::ReloadRegistry();
  HKEY key;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"System\\State\\Battery", 0, 0, &key),
            ERROR_SUCCESS);
  std::vector<std::u16string> values = ValueNames(key);
  EXPECT_EQ(values, std::vector<std::u16string>{u"Main"});
  RegCloseKey(key);
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"ControlPanel\\VibeTonz", 0, 0, &key),
            ERROR_SUCCESS);
  WCHAR text[8];
  DWORD bytes = sizeof text;
  EXPECT_EQ(RegQueryValueExW(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &bytes),
            ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(text), u"d\u00e9");
  EXPECT_EQ(RegFlushKey(key), ERROR_SUCCESS);
  RegCloseKey(key);

  std::ifstream in(Host("registry.txt"));
  std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(saved.find("[HKEY_LOCAL_MACHINE\\ControlPanel\\VibeTonz]\n@=\"d\xC3\xA9\"\n"
                       "\"TouchVibeOn\"=dword:00000001\n"),
            std::string::npos)
      << saved;
  EXPECT_EQ(saved.find("Broken"), std::string::npos);
}

}  // namespace
