// The service's requests as texts, signed with the MD5 of the secret and the sorted parameters.
#include "net/upload/requests.h"

#include "net/upload/service.h"
#include "platform/md5.h"

namespace {

constexpr char kPretokenMethod[] = "youtube.auth.get_pre_token";
constexpr char kAuthtokenMethod[] = "youtube.auth.get_auth_token";
constexpr char kCategoriesMethod[] = "youtube.videos.get_categories";
constexpr char kStartUploadMethod[] = "youtube.videos.start_upload";
constexpr char kFinishUploadMethod[] = "youtube.videos.finish_upload";

std::string WebBase() { return std::string("http://") + kMYTubeServiceHost; }

// The signature text of start_upload and finish_upload: names in alphabetical order.
std::string VideoSignature(const MYTubeVideo& v, const char* method) {
  return MYTubeSign(v.secret + "auth_token" + v.auth_token + "dev_id" + v.dev_id + "method" +
                    method + "privacy" + v.privacy + "video_category" + v.category +
                    "video_description" + v.description + "video_tags" + v.tags +
                    "video_title" + v.title);
}

std::string Field(const std::string& name, const std::string& value) {
  return std::string("--") + kMYTubeBoundary + "\r\nContent-Disposition: form-data; name=\"" +
         name + "\"\r\n\r\n" + value + "\r\n";
}

// The file part's name: the path's last part, as a form sends it. In a quoted header value a
// backslash escapes the next character, so a whole device path reaches the service mangled
// (\My Videos\a.mp4 as "My Videosa.mp4"); a quote, which would end the value, goes
// percent-encoded.
std::string FileFieldName(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  std::string name;
  for (char c : path.substr(slash == std::string::npos ? 0 : slash + 1)) {
    if (c == '"') name += "%22";
    else name.push_back(c);
  }
  return name;
}

}  // namespace

std::string MYTubeSign(std::string_view text) { return MMd5Hex(text); }

std::string MYTubePercentEncode(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string MYTubeRestEndpoint() { return WebBase() + kMYTubeRestPath; }

std::string MYTubePretokenUrl(const std::string& secret, const std::string& dev_id) {
  std::string sig = MYTubeSign(secret + "dev_id" + dev_id + "method" + kPretokenMethod);
  return MYTubeRestEndpoint() + "?method=" + kPretokenMethod + "&dev_id=" + dev_id +
         "&sig=" + sig;
}

std::string MYTubeAuthtokenUrl(const std::string& secret, const std::string& dev_id,
                               const std::string& pre_token) {
  std::string sig = MYTubeSign(secret + "dev_id" + dev_id + "method" + kAuthtokenMethod +
                               "pre_token" + pre_token);
  return MYTubeRestEndpoint() + "?method=" + kAuthtokenMethod + "&dev_id=" + dev_id +
         "&pre_token=" + pre_token + "&sig=" + sig;
}

std::string MYTubeCategoriesUrl(const std::string& dev_id) {
  return MYTubeRestEndpoint() + "?method=" + kCategoriesMethod + "&dev_id=" + dev_id;
}

std::string MYTubeStartUploadUrl(const MYTubeVideo& v) {
  return MYTubeRestEndpoint() + "?method=" + kStartUploadMethod + "&dev_id=" + v.dev_id +
         "&auth_token=" + v.auth_token + "&video_title=" + MYTubePercentEncode(v.title) +
         "&video_description=" + MYTubePercentEncode(v.description) +
         "&video_tags=" + MYTubePercentEncode(v.tags) + "&video_category=" + v.category +
         "&privacy=" + v.privacy + "&sig=" + VideoSignature(v, kStartUploadMethod);
}

std::string MYTubeAuthPageUrl(const std::string& secret, const std::string& dev_id,
                              const std::string& pre_token) {
  std::string sig =
      MYTubeSign(secret + "dev_id" + dev_id + "permswrite" + "pre_token" + pre_token);
  return WebBase() + kMYTubeAuthPath + "?pre_token=" + pre_token + "&dev_id=" + dev_id +
         "&perms=write&sig=" + sig;
}

std::string MYTubeWatchUrl(const std::string& id) {
  return WebBase() + kMYTubeWatchPath + "?v=" + id;
}

bool MYTubeLoginForm(const std::string& url, const std::string& user, const std::string& password,
                     std::string* body) {
  size_t at = url.find("user_api_auth");
  if (at == std::string::npos) return false;
  *body = "current_form=loginForm&next=%2F" + url.substr(at) +
          "&username=" + MYTubePercentEncode(user) + "&password=" + MYTubePercentEncode(password) +
          "&action_login=Log+In";
  return true;
}

std::string MYTubeAllowForm() { return "permissions=W&action_allow=Allow"; }

std::string MYTubeUploadForm(const MYTubeVideo& v, const std::string& file_path) {
  std::string form;
  form.reserve(v.title.size() + v.description.size() + v.tags.size() + 2048);
  form += Field("method", kFinishUploadMethod);
  form += Field("dev_id", v.dev_id);
  form += Field("auth_token", v.auth_token);
  form += Field("video_title", v.title);
  form += Field("video_description", v.description);
  form += Field("video_tags", v.tags);
  form += Field("video_category", v.category);
  form += Field("privacy", v.privacy);
  form += Field("sig", VideoSignature(v, kFinishUploadMethod));
  form += std::string("--") + kMYTubeBoundary +
          "\r\nContent-Disposition: form-data; name=\"field_uploadfile\"; filename=\"" +
          FileFieldName(file_path) + "\"\r\n\r\n";
  return form;
}

std::string MYTubeUploadClosing() { return std::string("\r\n--") + kMYTubeBoundary + "--\r\n"; }
