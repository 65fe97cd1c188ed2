// "https" requests through the platform's Internet library: loading it and resolving its
// entries, and the step machine that connects, sends the request and its body, takes the
// response header and reads the body into the ring buffer.
#include <algorithm>
#include <cstring>

#include "net/http/internet_library.h"
#include "platform/debug_log.h"

namespace {

constexpr char16_t kLibraryName[] = u"Wininet.DLL";
constexpr char kAgent[] = "Mozilla/4.78";
constexpr INTERNET_PORT kSecurePort = 443;
constexpr int kMaxSendFailures = 5;
constexpr DWORD kMaxRead = 16384;
constexpr DWORD kMaxResponseHeader = 65536;

bool UploadMode(int mode) { return mode == MHTTP_POST || mode == MHTTP_PUT; }

template <typename Entry>
bool Resolve(HMODULE module, const char16_t* name, Entry* entry) {
  *entry = reinterpret_cast<Entry>(GetProcAddressW(module, name));
  return *entry != nullptr;
}

bool ResolveAll(MHTTPInternetLibrary* l) {
  HMODULE m = l->module;
  return Resolve(m, u"InternetOpenA", &l->InternetOpenA) &&
         Resolve(m, u"InternetConnectA", &l->InternetConnectA) &&
         Resolve(m, u"InternetAttemptConnect", &l->InternetAttemptConnect) &&
         Resolve(m, u"HttpOpenRequestA", &l->HttpOpenRequestA) &&
         Resolve(m, u"HttpSendRequestA", &l->HttpSendRequestA) &&
         Resolve(m, u"HttpSendRequestExA", &l->HttpSendRequestExA) &&
         Resolve(m, u"InternetErrorDlg", &l->InternetErrorDlg) &&
         Resolve(m, u"InternetSetOptionA", &l->InternetSetOptionA) &&
         Resolve(m, u"InternetQueryOptionA", &l->InternetQueryOptionA) &&
         Resolve(m, u"HttpEndRequestA", &l->HttpEndRequestA) &&
         Resolve(m, u"HttpQueryInfoA", &l->HttpQueryInfoA) &&
         Resolve(m, u"HttpAddRequestHeadersA", &l->HttpAddRequestHeadersA) &&
         Resolve(m, u"InternetReadFile", &l->InternetReadFile) &&
         Resolve(m, u"InternetWriteFile", &l->InternetWriteFile) &&
         Resolve(m, u"InternetCloseHandle", &l->InternetCloseHandle);
}

MHTTPStepOutcome Failed(MHTTPStream* s, MRESULT code, const char* trace) {
  DebugLogStub(0, "%s", trace);
  MHTTPFail(s, code);
  return MHTTPStepOutcome::kMoved;
}

void Finish(MHTTPStream* s) {
  DebugLogStub(0, "--[HTTP]:HTTP finish\r\n");
  s->state = MHTTP_STATE_FINISHED;
  s->step = 18;
  s->report_wanted = true;
}

// Step 7: the connection to the host, 443 unless the URL names a port.
MHTTPStepOutcome Connect(MHTTPStream* s) {
  MHTTPInternetLibrary* l = s->internet;
  const MHTTPUrl* url = s->request->url.get();
  const INTERNET_PORT port = url->port ? static_cast<INTERNET_PORT>(url->port) : kSecurePort;
  l->connection = l->InternetConnectA(
      l->internet, url->host.c_str(), port,
      s->server_user.empty() ? nullptr : s->server_user.c_str(),
      s->server_password.empty() ? nullptr : s->server_password.c_str(), kInternetServiceHttp,
      kInternetConnectFlags, 0);
  if (!l->connection || l->InternetAttemptConnect(0) != 0)
    return Failed(s, MHTTP_ERR_CONNECT, "--[HTTP]:HTTP connect fail\r\n");
  s->state = MHTTP_STATE_CONNECTED;
  s->step = 9;
  return MHTTPStepOutcome::kMoved;
}

bool AddHeader(MHTTPInternetLibrary* l, const std::string& line) {
  return l->HttpAddRequestHeadersA(l->request, line.c_str(), static_cast<DWORD>(-1),
                                   kHttpAddReqFlagAdd) != 0;
}

// Step 9: the request on the connection, with the caller's lines and the client's own.
MHTTPStepOutcome OpenRequest(MHTTPStream* s) {
  MHTTPInternetLibrary* l = s->internet;
  const char* verb = s->working_mode == MHTTP_GET    ? "GET"
                     : s->working_mode == MHTTP_POST ? "POST"
                     : s->working_mode == MHTTP_PUT  ? "PUT"
                                                     : nullptr;
  if (!verb) return Failed(s, MHTTP_ERR_UNSUPPORTED, "--[HTTP]:HTTP send request fail\r\n");
  l->request = l->HttpOpenRequestA(l->connection, verb, s->request->url->path.c_str(), "HTTP/1.1",
                                   nullptr, nullptr, kInternetConnectFlags | kInternetFlagSecure, 0);
  if (!l->request)
    return Failed(s, MHTTP_ERR_LIBRARY_REQUEST, "--[HTTP]:HTTP send request fail\r\n");

  MHTTPHeader* header = s->request->request_header.get();
  std::vector<std::string> lines = header->lines;
  if (!MHTTPGetField(header, "Accept")) lines.push_back("Accept: */*");
  if (s->start > 0) lines.push_back("Range: bytes=" + std::to_string(s->start.load()) + "-");
  if (!s->cookie_file.empty()) {
    std::vector<std::string> cookies;
    MHTTPLoadCookies(&cookies, s->cookie_file.c_str());
    std::string line = MHTTPCookieLine(cookies);
    if (!line.empty()) lines.push_back(line);
  }
  for (const std::string& line : lines)
    if (!AddHeader(l, line))
      return Failed(s, MHTTP_ERR_LIBRARY_REQUEST, "--[HTTP]:HTTP send request fail\r\n");
  l->send_failures = 0;
  s->step = 10;
  return MHTTPStepOutcome::kMoved;
}

// Step 10: sends the request; a client certificate asked for or an authority the device does
// not know are answered and the send tried again, five failures at most.
MHTTPStepOutcome SendRequest(MHTTPStream* s) {
  MHTTPInternetLibrary* l = s->internet;
  s->state = MHTTP_STATE_SENDING_HEADER;
  INTERNET_BUFFERSA buffers{};
  buffers.dwStructSize = sizeof buffers;
  buffers.dwBufferTotal = static_cast<DWORD>(s->expected_upload.load());
  if (l->HttpSendRequestExA(l->request, &buffers, nullptr, 0, 0)) {
    DebugLogStub(0, "--[HTTP]:HTTP send request\r\n");
    s->state = MHTTP_STATE_HEADER_SENT;
    s->step = UploadMode(s->working_mode) ? 12 : 13;
    s->send_idle_reported = false;
    return MHTTPStepOutcome::kMoved;
  }
  const DWORD error = GetLastError();
  if (error == kErrorClientAuthCertNeeded) {
    l->InternetErrorDlg(nullptr, l->request, error, kErrorUiFlags, nullptr);
    l->InternetSetOptionA(l->request, kInternetOptionSelectClientCert, nullptr, 0);
  } else if (error == kErrorInvalidCa) {
    DWORD flags = 0, length = sizeof flags;
    l->InternetQueryOptionA(l->request, kInternetOptionSecurityFlags, &flags, &length);
    flags |= kSecurityFlagIgnoreUnknownCa;
    l->InternetSetOptionA(l->request, kInternetOptionSecurityFlags, &flags, sizeof flags);
  }
  if (++l->send_failures >= kMaxSendFailures)
    return Failed(s, MHTTP_ERR_LIBRARY_REQUEST, "--[HTTP]:HTTP send request fail\r\n");
  return MHTTPStepOutcome::kMoved;
}

// Step 12: the body from the ring buffer.
MHTTPStepOutcome WriteBody(MHTTPStream* s) {
  MHTTPInternetLibrary* l = s->internet;
  s->state = MHTTP_STATE_SENDING_BODY;
  const uint32_t held = MStreamBufferFilledContiguous(&s->ring);
  if (held == 0) return MHTTPSendBodyIdle(s);
  DWORD written = 0;
  if (!l->InternetWriteFile(l->request, MStreamBufferReadPointer(&s->ring), held, &written) ||
      written > held)
    return Failed(s, MHTTP_ERR_SEND, "--[HTTP]:HTTP send content fail\r\n");
  MHTTPBodySent(s, static_cast<int32_t>(written));
  return MHTTPStepOutcome::kMoved;
}

// Steps 13 and 14: the end of the request, then the response header as the library gives it.
MHTTPStepOutcome EndRequest(MHTTPStream* s) {
  MHTTPInternetLibrary* l = s->internet;
  s->state = MHTTP_STATE_RECEIVING_HEADER;
  if (!l->HttpEndRequestA(l->request, nullptr, 0, 0))
    return Failed(s, MHTTP_ERR_LIBRARY_REQUEST, "--[HTTP]:HTTP perpare recv response fail\r\n");
  s->step = 14;
  return MHTTPStepOutcome::kMoved;
}

MHTTPStepOutcome QueryHeader(MHTTPStream* s) {
  MHTTPInternetLibrary* l = s->internet;
  std::string text(2048, '\0');
  for (;;) {
    DWORD length = static_cast<DWORD>(text.size());
    if (l->HttpQueryInfoA(l->request, kHttpQueryRawHeadersCrlf, text.data(), &length, nullptr)) {
      text.resize(std::min<size_t>(length, text.size()));
      break;
    }
    if (GetLastError() != kErrorInsufficientBuffer || length <= text.size() ||
        length > kMaxResponseHeader)
      return Failed(s, GetLastError() == kErrorInsufficientBuffer ? MHTTP_ERR_UNSUPPORTED
                                                                   : MHTTP_ERR_LIBRARY_REQUEST,
                    "--[HTTP]:HTTP recv response fail\r\n");
    text.assign(length, '\0');
  }
  text.resize(std::strlen(text.c_str()));
  // The library's text ends its lines with CRLF; the parse needs the blank line after them.
  if (MHTTPHeaderEnd(text) == 0)
    text += text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0 ? "\r\n" : "\r\n\r\n";
  s->request->response_header = std::make_unique<MHTTPHeader>();
  s->request->response_header->raw = text;
  s->state = MHTTP_STATE_HEADER_COMPLETE;
  s->step = 16;
  return MHTTPStepOutcome::kMoved;
}

// Step 16: 200 and 206 only; the body's length from Content-Length, else chunked.
MHTTPStepOutcome Interpret(MHTTPStream* s) {
  DebugLogStub(0, "--[HTTP]:HTTP parse response\r\n");
  MHTTPHeader* response = s->request->response_header.get();
  if (MHTTPParseResponse(response) != 0 || (response->status != 200 && response->status != 206))
    return Failed(s, MHTTP_ERR_UNSUPPORTED, "--[HTTP]:HTTP parse response fail\r\n");
  s->have_response = true;
  int32_t length = -1;
  s->chunked = false;
  if (const char* value = MHTTPGetField(response, "Content-Length")) {
    if (!MHTTPParseLength(value, &length))
      return Failed(s, MHTTP_ERR_UNSUPPORTED, "--[HTTP]:HTTP parse response fail\r\n");
    response->content_length = length;
  } else if (const char* coding = MHTTPGetField(response, "Transfer-Encoding")) {
    // The library takes the chunks apart itself: the body simply runs to its end.
    s->chunked = MStrNICmp(coding, "chunked", 7) == 0;
  }
  if (length < 0 && !s->chunked) {
    if (!UploadMode(s->working_mode))
      return Failed(s, MHTTP_ERR_UNSUPPORTED, "--[HTTP]:HTTP parse response fail\r\n");
    Finish(s);
    return MHTTPStepOutcome::kMoved;
  }
  if (UploadMode(s->working_mode)) {
    s->start = 0;
    s->received = 0;
    s->consumed = 0;
    MStreamBufferReset(&s->ring);
    s->total = length;
  } else {
    if (length >= 0 && int64_t{length} + s->start > INT32_MAX)
      return Failed(s, MHTTP_ERR_UNSUPPORTED, "--[HTTP]:HTTP parse response fail\r\n");
    s->total = length >= 0 ? length + s->start : -1;
  }
  if (s->total >= 0 && s->received >= s->total) {
    Finish(s);
    return MHTTPStepOutcome::kMoved;
  }
  s->state = MHTTP_STATE_RECEIVING;
  s->step = 17;
  return MHTTPStepOutcome::kMoved;
}

// Step 17: the body into the ring buffer (the cache file takes the ring's oldest bytes).
MHTTPStepOutcome ReadBody(MHTTPStream* s) {
  MHTTPInternetLibrary* l = s->internet;
  uint32_t room = 0;
  uint8_t* into = MHTTPBodyRoom(s, &room);
  if (!into) return MHTTPStepOutcome::kIdle;
  DWORD want = std::min<DWORD>(room, kMaxRead);
  if (s->total >= 0) want = static_cast<DWORD>(std::min<int64_t>(want, s->total - s->received));
  DWORD got = 0;
  if (!l->InternetReadFile(l->request, into, want, &got) || got > want)
    return Failed(s, MHTTP_ERR_RECV, "--[HTTP]:HTTP recv content fail\r\n");
  if (got == 0) {
    // The end of the response: short of its length it was cut.
    if (s->total >= 0 && s->received < s->total)
      return Failed(s, MHTTP_ERR_RECV, "--[HTTP]:HTTP recv content fail\r\n");
    s->total = s->received.load();
    Finish(s);
    return MHTTPStepOutcome::kMoved;
  }
  MStreamBufferCommit(&s->ring, static_cast<int32_t>(got));
  s->received += static_cast<int32_t>(got);
  MHTTPRateAdd(s, got);
  if (++s->reads >= 5) s->report_wanted = true;
  if (s->total >= 0 && s->received >= s->total) Finish(s);
  return MHTTPStepOutcome::kMoved;
}

void CloseHandle(MHTTPInternetLibrary* l, HINTERNET* handle) {
  if (*handle) l->InternetCloseHandle(*handle);
  *handle = nullptr;
}

}  // namespace

MRESULT MHTTPInternetStart(MHTTPStream* s) {
  if (!s->internet) {
    auto library = std::make_unique<MHTTPInternetLibrary>();
    library->module = LoadLibraryW(kLibraryName);
    if (!library->module) return MHTTP_ERR_NOT_BUILT;
    if (!ResolveAll(library.get())) {
      FreeLibrary(library->module);
      return MHTTP_ERR_NOT_BUILT;
    }
    s->internet = library.release();
  }
  MHTTPInternetCloseHandles(s);
  s->internet->internet =
      s->internet->InternetOpenA(kAgent, kInternetOpenPreconfig, nullptr, nullptr, 0);
  return s->internet->internet ? 0 : MRESULT{MHTTP_ERR_NOT_BUILT};
}

void MHTTPInternetCloseHandles(MHTTPStream* s) {
  MHTTPInternetLibrary* l = s->internet;
  if (!l) return;
  CloseHandle(l, &l->request);
  CloseHandle(l, &l->connection);
  CloseHandle(l, &l->internet);
}

void MHTTPInternetFree(MHTTPStream* s) {
  if (!s->internet) return;
  MHTTPInternetCloseHandles(s);
  FreeLibrary(s->internet->module);
  delete s->internet;
  s->internet = nullptr;
}

MHTTPStepOutcome MHTTPRunInternetStep(MHTTPStream* s) {
  if (s->stop) s->step = 20;
  switch (s->step) {
    case 0:
      MHTTPPrepareTransfer(s);
      s->step = 7;
      return MHTTPStepOutcome::kMoved;
    case 7:
      return Connect(s);
    case 9:
      return OpenRequest(s);
    case 10:
      return SendRequest(s);
    case 12:
      return WriteBody(s);
    case 13:
      return EndRequest(s);
    case 14:
      return QueryHeader(s);
    case 16:
      return Interpret(s);
    case 17:
      return ReadBody(s);
    case 18:
    case 19:
      DebugLogStub(0, s->state == MHTTP_STATE_FINISHED ? "--[HTTP]:HTTP finish\r\n"
                                                      : "--[HTTP]:HTTP error\r\n");
      MHTTPCacheFlush(s, true);
      MHTTPInternetCloseHandles(s);
      s->finished = true;
      return MHTTPStepOutcome::kMoved;
    default:
      DebugLogStub(0, "--[HTTP]:HTTP stop\r\n");
      MHTTPInternetCloseHandles(s);
      s->finished = true;
      return MHTTPStepOutcome::kMoved;
  }
}
