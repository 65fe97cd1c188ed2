#include "app/shell/tests/upload_session_fixture.h"

namespace uploadsession {
namespace {

std::string Args(std::initializer_list<const char16_t*> texts) {
  std::string out;
  for (const char16_t* text : texts) out += " " + Narrow(text);
  return out;
}

MRESULT Record(int32_t step, const std::string& call) {
  FakeClient& f = Fake();
  std::lock_guard<std::mutex> guard(f.lock);
  f.calls.push_back(call);
  return f.refuse_step == step ? MRESULT(MYTUBE_ERR_BAD_ARG) : MRESULT(0);
}

MYTubeClient* FakeInit(MYTubeCallback callback, void* cookie) {
  FakeClient& f = Fake();
  std::lock_guard<std::mutex> guard(f.lock);
  if (f.fail_init) return nullptr;
  f.callback = callback;
  f.cookie = cookie;
  ++f.created;
  // A block of its own, so that a client never released shows as a leak.
  return reinterpret_cast<MYTubeClient*>(new char[8]);
}

MRESULT FakeSetOption(MYTubeClient*, int code, const WCHAR* value) {
  return Record(0, "option " + std::to_string(code) + Args({value}));
}

MRESULT FakeRelease(MYTubeClient* client) {
  FakeClient& f = Fake();
  std::lock_guard<std::mutex> guard(f.lock);
  ++f.released;
  f.calls.push_back("release");
  delete[] reinterpret_cast<char*>(client);
  return 0;
}

MRESULT FakePretoken(MYTubeClient*, const WCHAR* secret, const WCHAR* dev) {
  return Record(1, "pretoken" + Args({secret, dev}));
}
MRESULT FakeAuthtoken(MYTubeClient*, const WCHAR* secret, const WCHAR* dev, const WCHAR* pre) {
  return Record(2, "authtoken" + Args({secret, dev, pre}));
}
MRESULT FakeCategory(MYTubeClient*, const WCHAR* name, const WCHAR* dev) {
  return Record(3, "category" + Args({name, dev}));
}
MRESULT FakeStartUpload(MYTubeClient*, const WCHAR* secret, const WCHAR* token, const WCHAR* dev,
                        const WCHAR* privacy, const WCHAR* category, const WCHAR* description,
                        const WCHAR* tags, const WCHAR* title) {
  return Record(5, "start_upload" +
                       Args({secret, token, dev, privacy, category, description, tags, title}));
}
MRESULT FakeUpload(MYTubeClient*, const WCHAR* file, const WCHAR* url, const WCHAR* secret,
                   const WCHAR* token, const WCHAR* dev, const WCHAR* privacy,
                   const WCHAR* category, const WCHAR* description, const WCHAR* tags,
                   const WCHAR* title) {
  return Record(6, "upload" + Args({file, url, secret, token, dev, privacy, category, description,
                                    tags, title}));
}
MRESULT FakeLoginPage(MYTubeClient*, const WCHAR* url) {
  return Record(7, "login_page" + Args({url}));
}
MRESULT FakeLogin(MYTubeClient*, const WCHAR* url, const WCHAR* user, const WCHAR* password) {
  return Record(8, "login" + Args({url, user, password}));
}
MRESULT FakeAllowWrite(MYTubeClient*, const WCHAR* url) {
  return Record(9, "allow_write" + Args({url}));
}

MYTubeClient* CountingInit(MYTubeCallback callback, void* cookie) {
  MYTubeClient* client = MYTubeInit(callback, cookie);
  if (client) ++RealClients().created;
  return client;
}
MRESULT CountingRelease(MYTubeClient* client) {
  ++RealClients().released;
  return MYTubeRelease(client);
}

}  // namespace

FakeClient& Fake() {
  static FakeClient fake;
  return fake;
}

const UploadClientApi& FakeClientApi() {
  static const UploadClientApi api = {
      FakeInit,      FakeSetOption, FakeRelease,    FakePretoken,    FakeAuthtoken,
      FakeCategory,  FakeStartUpload, FakeUpload,   FakeLoginPage,   FakeLogin,
      FakeAllowWrite, MYTubeGetAuthenticateWeb,
  };
  return api;
}

ClientCount& RealClients() {
  static ClientCount count;
  return count;
}

const UploadClientApi& CountingClientApi() {
  static const UploadClientApi api = [] {
    UploadClientApi counting = DefaultUploadClientApi();
    counting.init = CountingInit;
    counting.release = CountingRelease;
    return counting;
  }();
  return api;
}

}  // namespace uploadsession
