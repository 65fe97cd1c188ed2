// Code pages and character types of the stand-in. The ANSI code page is 1252 and the
// OEM code page 437, as on the phones the program ran on.
#pragma once

#include "windef.h"

#define CP_ACP 0
#define CP_OEMCP 1
#define CP_UTF8 65001

#define MB_PRECOMPOSED 0x00000001
#define MB_ERR_INVALID_CHARS 0x00000008

#define LOCALE_SYSTEM_DEFAULT 0x0800
#define LOCALE_USER_DEFAULT 0x0400

#define CT_CTYPE1 0x00000001
#define C1_UPPER 0x0001
#define C1_LOWER 0x0002
#define C1_DIGIT 0x0004
#define C1_SPACE 0x0008
#define C1_PUNCT 0x0010
#define C1_CNTRL 0x0020
#define C1_BLANK 0x0040
#define C1_XDIGIT 0x0080
#define C1_ALPHA 0x0100

typedef DWORD LCID;

#ifdef __cplusplus
extern "C" {
#endif

UINT GetACP(void);
UINT GetOEMCP(void);
int MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR text, int bytes, LPWSTR wide,
                        int capacity);
int WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR wide, int chars, LPSTR text,
                        int capacity, LPCSTR default_char, LPBOOL used_default);
LPWSTR CharNextW(LPCWSTR text);
LPWSTR CharPrevW(LPCWSTR start, LPCWSTR current);
BOOL GetStringTypeExW(LCID locale, DWORD info_type, LPCWSTR text, int count, LPWORD types);
LCID GetSystemDefaultLCID(void);
LCID GetUserDefaultLCID(void);

#ifdef __cplusplus
}
#endif
