// The service's requests as exact texts (URLs, signatures, forms, the multipart body) and the
// result extraction over answers good and bad.
#include <gtest/gtest.h>

#include <string>

#include "net/upload/extract.h"
#include "net/upload/requests.h"
#include "platform/md5.h"

namespace {

constexpr char kRequestSecret[] = "RdoWexal";
constexpr char kRequestDev[] = "LpuKKaRtMwe";
const std::string kRest = "http://videos.example.com/api2_rest";

MYTubeVideo RequestVideo() {
  return MYTubeVideo{kRequestSecret, "AUTH42", kRequestDev, "public", "1", "my first", "a,b", "Fun & games"};
}

TEST(UploadRequests, RestUrlsWithTheirSignatures) {
  const std::string pre_sig =
      MMd5Hex(std::string(kRequestSecret) + "dev_id" + kRequestDev + "method" + "youtube.auth.get_pre_token");
  const std::string auth_sig = MMd5Hex(std::string(kRequestSecret) + "dev_id" + kRequestDev + "method" +
                                       "youtube.auth.get_auth_token" + "pre_token" + "PT9");
  const std::string start_sig =
      MMd5Hex(std::string(kRequestSecret) + "auth_tokenAUTH42" + "dev_id" + kRequestDev +
              "methodyoutube.videos.start_upload" + "privacypublic" + "video_category1" +
              "video_descriptionmy first" + "video_tagsa,b" + "video_titleFun & games");
  const struct {
    std::string url, expected;
  } cases[] = {
      {MYTubePretokenUrl(kRequestSecret, kRequestDev),
       kRest + "?method=youtube.auth.get_pre_token&dev_id=LpuKKaRtMwe&sig=" + pre_sig},
      {MYTubeAuthtokenUrl(kRequestSecret, kRequestDev, "PT9"),
       kRest + "?method=youtube.auth.get_auth_token&dev_id=LpuKKaRtMwe&pre_token=PT9&sig=" +
           auth_sig},
      {MYTubeCategoriesUrl(kRequestDev),
       kRest + "?method=youtube.videos.get_categories&dev_id=LpuKKaRtMwe"},
      // The title's blank and "&" are encoded in the URL and raw in the signature.
      {MYTubeStartUploadUrl(RequestVideo()),
       kRest + "?method=youtube.videos.start_upload&dev_id=LpuKKaRtMwe&auth_token=AUTH42"
               "&video_title=Fun%20%26%20games&video_description=my%20first&video_tags=a%2Cb"
               "&video_category=1&privacy=public&sig=" + start_sig},
      {MYTubeAuthPageUrl(kRequestSecret, kRequestDev, "PT9"),
       "http://videos.example.com/user_api_auth?pre_token=PT9&dev_id=LpuKKaRtMwe&perms=write"
       "&sig=" + MMd5Hex(std::string(kRequestSecret) + "dev_id" + kRequestDev + "permswrite" + "pre_token" + "PT9")},
      {MYTubeWatchUrl("vid-1"), "http://videos.example.com/watch?v=vid-1"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.url, c.expected);
}

TEST(UploadRequests, PercentEncodingKeepsLettersAndDigitsOnly) {
  EXPECT_EQ(MYTubePercentEncode("aZ09 &=%+-_.~\xc3\xa9"), "aZ09%20%26%3D%25%2B%2D%5F%2E%7E%C3%A9");
  EXPECT_EQ(MYTubePercentEncode(""), "");
}

TEST(UploadRequests, Forms) {
  std::string body;
  ASSERT_TRUE(MYTubeLoginForm(
      "http://videos.example.com/signin?next=/user_api_auth?pre_token=P&dev_id=D", "ann",
      "a&b=c%d+\xc3\xa9", &body));
  EXPECT_EQ(body,
            "current_form=loginForm&next=%2Fuser_api_auth?pre_token=P&dev_id=D&username=ann"
            "&password=a%26b%3Dc%25d%2B%C3%A9&action_login=Log+In");
  EXPECT_FALSE(MYTubeLoginForm("http://h/login", "ann", "x", &body));
  EXPECT_EQ(MYTubeAllowForm(), "permissions=W&action_allow=Allow");
}

TEST(UploadRequests, MultipartBodyByteForByte) {
  // Each delimiter line is "--" and the boundary, which itself begins with "--".
  const std::string d = "----MULTI-PARTS-FORM-DATA-BOUNDARY";
  auto field = [&](const std::string& name, const std::string& value) {
    return d + "\r\nContent-Disposition: form-data; name=\"" + name +
           "\"\r\n\r\n" + value + "\r\n";
  };
  const std::string sig =
      MMd5Hex(std::string(kRequestSecret) + "auth_tokenAUTH42" + "dev_id" + kRequestDev +
              "methodyoutube.videos.finish_upload" + "privacypublic" + "video_category1" +
              "video_descriptionmy first" + "video_tagsa,b" + "video_titleFun & games");
  const std::string expected =
      field("method", "youtube.videos.finish_upload") + field("dev_id", kRequestDev) +
      field("auth_token", "AUTH42") + field("video_title", "Fun & games") +
      field("video_description", "my first") + field("video_tags", "a,b") +
      field("video_category", "1") + field("privacy", "public") + field("sig", sig) + d +
      "\r\nContent-Disposition: form-data; name=\"field_uploadfile\"; "
      "filename=\"clip.mp4\"\r\n\r\n";
  EXPECT_EQ(MYTubeUploadForm(RequestVideo(), "\\My Documents\\clip.mp4"), expected);
  EXPECT_EQ(MYTubeUploadClosing(), "\r\n" + d + "--\r\n");
}

// The file part names the file, not its folders: a backslash in the quoted value would read as
// an escape at the service, and a quote would end it.
TEST(UploadRequests, TheFilePartNamesTheFileOnly) {
  const struct {
    const char* path;
    const char* name;
  } cases[] = {{"\\My Videos\\a b.mp4", "a b.mp4"},
               {"clip.3gp", "clip.3gp"},
               {"\\Storage Card/x/y.mp4", "y.mp4"},
               {"\\say \"hi\".mp4", "say %22hi%22.mp4"},
               {"\\folder\\", ""}};
  for (const auto& c : cases) {
    const std::string form = MYTubeUploadForm(RequestVideo(), c.path);
    const std::string tail = std::string("filename=\"") + c.name + "\"\r\n\r\n";
    ASSERT_GE(form.size(), tail.size()) << c.path;
    EXPECT_EQ(form.substr(form.size() - tail.size()), tail) << c.path;
  }
}

TEST(UploadExtract, ResultsOfAnswers) {
  using Q = MYTubeResultQuery;
  const Q id{Q::kByValue, "id", "", ""};
  const Q film{Q::kByName, "id", "name", "Film & Animation"};
  const std::string categories =
      "<ut_response status=\"ok\"><video_category_list>"
      "<video_category><name>Autos</name><id>2</id></video_category>"
      "<video_category><name>Film &amp; Animation</name><id>1</id></video_category>"
      "</video_category_list></ut_response>";
  const struct {
    std::string answer;
    Q query;
    bool found;
    std::string result;
  } cases[] = {
      {"<ut_response status=\"ok\"><id>PT-1</id></ut_response>", id, true, "PT-1"},
      {"<id></id>", id, true, ""},
      {"<ut_response status=\"ok\"></ut_response>", id, false, ""},
      {"<ut_response><id>cut", id, false, ""},  // truncated
      {"", id, false, ""},
      {categories, film, true, "1"},
      {categories, Q{Q::kByName, "id", "name", "Autos"}, true, "2"},
      {categories, Q{Q::kByName, "id", "name", "Music"}, false, ""},
      // "&amp;" at the very end of an answer.
      {"<name>Film &amp; Animation</name><id>7</id>&amp;", film, true, "7"},
      {"<name>Film &amp;", film, false, ""},
      {"<name>Film &amp", film, false, ""},
      {"<url>http://h/up?a=1&amp;b=2</url>", Q{Q::kByValue, "url", "", ""}, true,
       "http://h/up?a=1&amp;b=2"},
      {"<token>T</token>", Q{}, false, ""},
  };
  for (const auto& c : cases) {
    std::string result = "untouched";
    EXPECT_EQ(MYTubeExtractResult(c.answer, c.query, &result), c.found) << c.answer;
    if (c.found) {
      EXPECT_EQ(result, c.result) << c.answer;
    }
  }
}

}  // namespace
