// The texts of the service's requests: the REST calls' URLs with their signatures, the sign-in
// page's address, the login and permission forms and the multipart upload body. All texts are
// narrow; title, description and tags are UTF-8.
#pragma once

#include <string>
#include <string_view>

// What a video's REST calls carry.
struct MYTubeVideo {
  std::string secret, auth_token, dev_id, privacy, category, description, tags, title;
};

// "sig": the MD5 hex of the signing secret followed by each parameter's name and value in
// alphabetical order of the names, without separators; values unencoded.
std::string MYTubeSign(std::string_view text);
// Every byte that is not an ASCII letter or digit becomes "%" and two upper-case hex digits.
std::string MYTubePercentEncode(std::string_view text);

std::string MYTubeRestEndpoint();  // http://HOST/api2_rest
std::string MYTubePretokenUrl(const std::string& secret, const std::string& dev_id);
std::string MYTubeAuthtokenUrl(const std::string& secret, const std::string& dev_id,
                               const std::string& pre_token);
std::string MYTubeCategoriesUrl(const std::string& dev_id);
std::string MYTubeStartUploadUrl(const MYTubeVideo& video);
// The sign-in page the user allows writing on.
std::string MYTubeAuthPageUrl(const std::string& secret, const std::string& dev_id,
                              const std::string& pre_token);
// http://HOST/watch?v=ID
std::string MYTubeWatchUrl(const std::string& id);

// The login form for the sign-in page reached at url, with user name and password (UTF-8)
// percent-encoded; false when url does not hold "user_api_auth".
bool MYTubeLoginForm(const std::string& url, const std::string& user, const std::string& password,
                     std::string* body);
std::string MYTubeAllowForm();

inline constexpr char kMYTubeBoundary[] = "--MULTI-PARTS-FORM-DATA-BOUNDARY";
// The upload body's fields and the file part's header (what goes before the file's bytes, with
// the file path's last part as the file name), and what closes it after them.
std::string MYTubeUploadForm(const MYTubeVideo& video, const std::string& file_path);
std::string MYTubeUploadClosing();
