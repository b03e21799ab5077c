// The decoding of S3 event notifications and the driving of their events
// (HttpConnWork), against a scripted event processor: the answers to
// bodies, the five formats' fields and event kinds, the retry budget of
// communication failures, and the counts handed to the link loop.
#include "s3link/receiver/HttpConnWork.h"

#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "S3EventFakes.h"
#include "common/toolkit/StringTk.h"
#include "namespace/NamespaceCluster.h"
#include "net/sock/SocketTestSupport.h"
#include "s3link/receiver/JsonView.h"
#include "s3link/receiver/S3HttpWorkProcessor.h"
#include "support/LogLineFunction.h"

namespace {

using s3eventtest::FakeS3Processor;
using s3eventtest::FakeSubscribedLink;
using s3link::S3ServerType;

// No field of the events' environment has a default: one without any of
// them does not compile.
template <typename E>
concept EventEnvWithoutWorks = requires {
  E{.s3_store = [] { return static_cast<S3Store*>(nullptr); },
    .sync_s3_info = [] { return false; },
    .loop = [] { return std::shared_ptr<s3link::ILinkWorkLoop>(); },
    .api_serving = [] { return true; }};
};
// E is a template parameter, so an initialiser that does not compile makes the concept false
// instead of stopping the build. The pointer is a parameter of the requirement and needs no real
// object.
template <typename E>
concept EventEnvWithoutS3Store = requires(const WorkEnv* works) {
  E{.works = works,
    .sync_s3_info = [] { return false; },
    .loop = [] { return std::shared_ptr<s3link::ILinkWorkLoop>(); },
    .api_serving = [] { return true; }};
};
template <typename E>
concept EventEnvWithoutSyncS3Info = requires(const WorkEnv* works) {
  E{.works = works,
    .s3_store = [] { return static_cast<S3Store*>(nullptr); },
    .loop = [] { return std::shared_ptr<s3link::ILinkWorkLoop>(); },
    .api_serving = [] { return true; }};
};
// If the field left out here were given a default, the expression would compile and the matching
// static_assert below would stop the build.
template <typename E>
concept EventEnvWithoutLoop = requires(const WorkEnv* works) {
  E{.works = works,
    .s3_store = [] { return static_cast<S3Store*>(nullptr); },
    .sync_s3_info = [] { return false; },
    .api_serving = [] { return true; }};
};
template <typename E>
concept EventEnvWithoutApiServing = requires(const WorkEnv* works) {
  E{.works = works,
    .s3_store = [] { return static_cast<S3Store*>(nullptr); },
    .sync_s3_info = [] { return false; },
    .loop = [] { return std::shared_ptr<s3link::ILinkWorkLoop>(); }};
};
// The counterpart of the others: it shows that the full list compiles. Without it they could all
// hold for a wrong reason, such as a renamed field or designators that no longer follow the order
// of declaration.
template <typename E>
concept EventEnvWithEveryField = requires(const WorkEnv* works) {
  E{.works = works,
    .s3_store = [] { return static_cast<S3Store*>(nullptr); },
    .sync_s3_info = [] { return false; },
    .loop = [] { return std::shared_ptr<s3link::ILinkWorkLoop>(); },
    .api_serving = [] { return true; }};
};
static_assert(!EventEnvWithoutWorks<S3EventEnv>);
static_assert(!EventEnvWithoutS3Store<S3EventEnv>);
static_assert(!EventEnvWithoutSyncS3Info<S3EventEnv>);
static_assert(!EventEnvWithoutLoop<S3EventEnv>);
static_assert(!EventEnvWithoutApiServing<S3EventEnv>);
static_assert(EventEnvWithEveryField<S3EventEnv>);
// Covers the way round the lists above: an environment made with no initialiser at all.
static_assert(!std::is_default_constructible_v<S3EventEnv>);

// Answer takes a body through the whole decision, while Events stops after decoding and touches
// neither processor nor environment. The processor lives as long as the test, so its steps and
// updates add up over several calls of Answer unless a test clears them.
class HttpConnWorkTest : public testing::Test {
 protected:
  // A negative content_length stands for the body's own size. Passing 0 gives a request that holds
  // text but announces none.
  http_conn::HTTP_CODE Answer(const std::string& body, const std::string& agent = "",
                              int content_length = -1) {
    HttpRequest request;
    request.body = body;
    request.content_length = content_length >= 0 ? content_length : static_cast<int>(body.size());
    request.user_agent = agent;
    HttpConnWork work(std::move(request), processor_, env_);
    // Decide runs on the test's own thread, so the code comes back as a value and the processor's
    // steps can be read right after it.
    return work.Decide();
  }

  // The format is found once, from the root, and then applies to the whole list of events.
  static std::list<s3_event_info> Events(const std::string& body) {
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string error;
    // EXPECT and not ASSERT, as ASSERT returns without a value and cannot stand in a function that
    // returns one.
    EXPECT_TRUE(reader->parse(body.data(), body.data() + body.size(), &root, &error)) << body;
    std::list<s3_event_info> events;
    EXPECT_TRUE(HttpConnWork::GetS3EventsInfoByType(root, HttpConnWork::GetEventSource(root), events)) << body;
    return events;
  }

  // Declared before works_, which keeps its address, so it is built earlier and destroyed later.
  nstest::RecordingClock clock_;
  // The pauses' clock only: the processor is a fake.
  WorkEnv works_{.init_common = [] {},
                 .stopping = [] { return false; },
                 .inode_quota = [](uint64_t) { return false; },
                 .clock = &clock_};
  // The last lambda reads serving_ when it is called, so a test can change the API's state between
  // two answers.
  std::shared_ptr<S3EventEnv> env_ = std::make_shared<S3EventEnv>(s3eventtest::OfflineEventEnv(
      &works_, [] { return static_cast<S3Store*>(nullptr); }, [this] { return serving_; }));
  std::shared_ptr<FakeS3Processor> processor_ = std::make_shared<FakeS3Processor>();
  bool serving_ = true;
};

// A one-record notification of the S3 record layout.
std::string RecordsBody(const std::string& source, const std::string& name, const std::string& key,
                        const std::string& extra_object = "") {
  // The arguments are pasted in without escaping, so a key may carry a JSON escape for the reader
  // to resolve. extra_object follows the size and must bring its own comma: ,"etag":"x" gives
  // "size":7,"etag":"x".
  return R"({"Records":[{"eventSource":")" + source + R"(","eventName":")" + name +
         R"(","s3":{"bucket":{"name":"bk"},"object":{"key":")" + key + R"(","size":7)" + extra_object + "}}}]}";
}

TEST_F(HttpConnWorkTest, BodiesGetTheirAnswers) {
  struct Case {
    const char* body;
    http_conn::HTTP_CODE code;
    const char* log;
  };
  // An "events" that is no array does not hide a usable "Records", and an "events" array is taken
  // whatever "Records" holds. An element with only its source names no key and still counts as
  // processed. A key that is an object cannot be read as text, and the error is turned into a 400.
  const Case cases[] = {
      {R"({"Records":[]})", http_conn::BAD_REQUEST, "Failed to get s3 event source content={\"Records\":[]}"},
      {R"({"Event":"s3:TestEvent"})", http_conn::EVENTS_PROCESSED, nullptr},
      {R"({"Event":"x"})", http_conn::BAD_REQUEST, "Failed to get s3 event source"},
      // Not JSON: answered 400 so that it never looks delivered.
      {"abc", http_conn::BAD_REQUEST, "not in json format"},
      {"123", http_conn::BAD_REQUEST, "Failed to get s3 event source"},
      {R"({"Records":[{"eventSource":"nope"}]})", http_conn::BAD_REQUEST, "Unknow Events from nope"},
      {R"({"Records":["x"]})", http_conn::BAD_REQUEST, "Failed to parse event source expmsg="},
      {R"({"events":"x","Records":[{"eventSource":"ceph:s3"}]})", http_conn::EVENTS_PROCESSED, nullptr},
      {R"({"Records":[{"eventSource":"ceph:s3","s3":{"object":{"key":{}}}}]})", http_conn::BAD_REQUEST,
       "Bad events format type=3 expmsg="},
      {R"({"events":[{"eventSource":"bos:realtime"}],"Records":7})", http_conn::EVENTS_PROCESSED, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    socktest::LogCapture log;
    EXPECT_EQ(Answer(c.body), c.code);
    // A null text leaves the log of that case unchecked.
    if (c.log) {
      EXPECT_NE(log.Log().find(c.log), std::string::npos) << log.Log();
    }
  }
  EXPECT_EQ(Answer(""), http_conn::EVENTS_PROCESSED);
  // The announced length decides: with 0 the text is not looked at, while the same body with its
  // real length gets 400 in the table above.
  EXPECT_EQ(Answer(R"({"Event":"x"})", "", 0), http_conn::EVENTS_PROCESSED);
  serving_ = false;
  // The empty body asks for the API's state: the same request was answered as processed while
  // serving_ was true.
  EXPECT_EQ(Answer(""), http_conn::INTERNAL_ERROR);
  // A readable body is judged as before, whatever the API's state.
  EXPECT_EQ(Answer(R"({"Event":"x"})"), http_conn::BAD_REQUEST);
  EXPECT_TRUE(processor_->steps.empty());
}

// A notification without its format's event array: each parser logs its
// own line under its own name, whichever way it is reached.
TEST_F(HttpConnWorkTest, AMissingEventArrayIsLoggedByItsParser) {
  using Parser = bool (*)(const Json::Value&, std::list<s3_event_info>&);
  struct Case {
    S3ServerType type;
    Parser parser;
    const char* text;
    const char* function;
  };
  const Case cases[] = {
      {S3ServerType::kAliOss, &HttpConnWork::ParseAliEvents, "Bad aliyun events format.", "ParseAliEvents"},
      {S3ServerType::kBaiduBos, &HttpConnWork::ParseBosEvents, "Bad bos events format.", "ParseBosEvents"},
      {S3ServerType::kCeph, &HttpConnWork::ParseCephEvents, "Bad ceph events format.", "ParseCephEvents"},
      {S3ServerType::kVaraz, &HttpConnWork::ParseTessariEvents, "Bad tessari events format.", "ParseTessariEvents"},
      {S3ServerType::kXsky, &HttpConnWork::ParseXskyEvents, "Bad xsky events format.", "ParseXskyEvents"},
  };
  // Both names are present but neither holds an array, so each of the five parsers meets the wrong
  // kind under the name it looks for.
  Json::Value root(Json::objectValue);
  root["events"] = "x";
  root["Records"] = 7;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    socktest::LogCapture log;
    std::list<s3_event_info> events;
    // The parser is reached through the choice by type and then called directly, which is why two
    // log lines are expected below.
    EXPECT_FALSE(HttpConnWork::GetS3EventsInfoByType(root, c.type, events));
    EXPECT_FALSE(c.parser(root, events));
    EXPECT_TRUE(events.empty());
    const std::vector<std::string> lines = LogLinesWith(log.Log(), c.text);
    ASSERT_EQ(lines.size(), 2u) << log.Log();
    for (const std::string& line : lines) {
      // rfind from position 0 can match only at the start, so this checks that the line begins
      // with the level.
      EXPECT_EQ(line.rfind("[WARN]", 0), 0u) << line;
      EXPECT_EQ(LogLineFunction(line), c.function) << line;
    }
  }
  // Through the whole request: an Aliyun body is Aliyun's whatever it holds.
  socktest::LogCapture log;
  // The same JSON sent plainly ends at "Failed to get s3 event source". With this agent the source
  // is not looked for, and the Aliyun parser is the one to complain.
  EXPECT_EQ(Answer(StringTk::Base64Encode(R"({"Records":[]})"), "AliyunOSS"), http_conn::BAD_REQUEST);
  const std::vector<std::string> lines = LogLinesWith(log.Log(), "Bad aliyun events format.");
  ASSERT_EQ(lines.size(), 1u) << log.Log();
  EXPECT_EQ(LogLineFunction(lines[0]), "ParseAliEvents");
}

TEST_F(HttpConnWorkTest, BodiesNestedBeyondTheReadersLimitAreUnreadable) {
  // The reader gives up (by an exception) past 1000 levels.
  const std::string deep = std::string(1001, '[') + std::string(1001, ']');
  // 900 levels parse, but the arrays hold no event source, so this body is refused as well, only
  // for another reason.
  const std::string within = std::string(900, '[') + std::string(900, ']');
  struct Case {
    const char* name;
    std::string body;
    std::string agent;
    http_conn::HTTP_CODE code;
  };
  const Case cases[] = {
      {"plain", deep, "", http_conn::BAD_REQUEST},
      {"in Records", R"({"Records":)" + deep + "}", "", http_conn::BAD_REQUEST},
      {"Base64 of an Aliyun agent", StringTk::Base64Encode(R"({"events":)" + deep + "}"), "AliyunOSS",
       http_conn::BAD_REQUEST},
      // Deep but within the limit: read, and judged as any other body.
      {"within the limit", within, "", http_conn::BAD_REQUEST},
  };
  for (const Case& c : cases) {
    socktest::LogCapture log;
    EXPECT_EQ(Answer(c.body, c.agent), c.code) << c.name;
    // All four cases answer 400, so the log text is what tells an unreadable body from one that
    // was read and then refused.
    const bool unreadable = log.Log().find("not in json format") != std::string::npos;
    EXPECT_EQ(unreadable, std::string(c.name) != "within the limit") << c.name << log.Log();
  }
  EXPECT_TRUE(processor_->steps.empty());
}

TEST_F(HttpConnWorkTest, AliyunBodiesAreBase64AndAliyunWhateverTheySay) {
  const std::string body =
      R"({"events":[{"eventSource":"ceph:s3","eventName":"ObjectCreated:PostObject",)"
      R"("oss":{"bucket":{"name":"bk"},"object":{"key":"k","size":"5"}}}]})";
  // The empty prefix lets link 1 match any key, and the object has to exist for the put to be
  // made.
  processor_->links = {{1, FakeSubscribedLink(1, "")}};
  processor_->objects = {{"k", "e1"}};
  EXPECT_EQ(Answer(StringTk::Base64Encode(body), "AliyunOSS/1.0"), http_conn::EVENTS_PROCESSED);
  // The element calls itself ceph:s3, but its bucket and key stand under "oss". The put shows that
  // the agent chose the Aliyun layout over the element's own source.
  ASSERT_EQ(processor_->Count("put"), 1u);
  // Only the exact word decodes; the encoded text is no JSON then.
  EXPECT_EQ(Answer(StringTk::Base64Encode(body), "aliyunOSS"), http_conn::BAD_REQUEST);
  // Not Base64 at all: the worker answers and goes on.
  EXPECT_EQ(Answer("{not base64}\n", "Aliyun"), http_conn::BAD_REQUEST);
  // Still the one put of the first body: neither refused body reached the processor.
  EXPECT_EQ(processor_->Count("put"), 1u);
}

TEST_F(HttpConnWorkTest, FormatsGiveTheirFieldsAndKinds) {
  struct Case {
    std::string body;
    S3ServerType type;
    // In the cases below 2 is a completed multipart upload, 3 another creation, 4 a removal, 5 any
    // other event, and 0 the test object whatever its event name.
    uint32_t kind;
    std::string key;
    uint64_t size;
    std::string etag;
  };
  // The size is pasted in as it stands, so a case can give a number or, with its own quotes, a
  // string.
  const auto bos = [](const std::string& name, const std::string& size) {
    return R"({"events":[{"eventSource":"bos:realtime","eventType":")" + name +
           R"(","content":{"bucket":"bk","object":"o","filesize":)" + size + "}}]}";
  };
  const auto ali = [](const std::string& name) {
    return R"({"events":[{"eventSource":"acs:oss","eventName":")" + name +
           R"(","oss":{"bucket":{"name":"bk"},"object":{"key":"o","size":3}}}]})";
  };
  // The varaz key is decoded, %2F to a slash and + to a space, but a lower-case %2f stays, and the
  // ceph key is kept as sent. The eos record carries an etag that does not come through. Bos names
  // must match whole: PutObjectX is kind 5, not 3. A bos size in quotes is read as a number, and
  // "x1" gives 0.
  const Case cases[] = {
      {RecordsBody("ceph:s3", "ObjectCreated:CompleteMultipartUpload", "o", R"(,"etag":"ab-2")"), S3ServerType::kCeph,
       2, "o", 7, "ab-2"},
      {RecordsBody("ceph:s3", "ObjectCreated:Put", "o"), S3ServerType::kCeph, 3, "o", 7, ""},
      {RecordsBody("ceph:s3", "ObjectRemoved:Delete", "o"), S3ServerType::kCeph, 4, "o", 7, ""},
      {RecordsBody("ceph:s3", "ObjectRestore:Post", "o"), S3ServerType::kCeph, 5, "o", 7, ""},
      {RecordsBody("ceph:s3", "ObjectRemoved:Delete", "d/LORM_TEST_SUBSCRIBE"), S3ServerType::kCeph, 0,
       "d/LORM_TEST_SUBSCRIBE", 7, ""},
      {RecordsBody("eos", "ObjectCreated:Copy", "o", R"(,"etag":"x")"), S3ServerType::kXsky, 3, "o", 7, ""},
      {RecordsBody("varaz:s3", "ObjectRemoved:Delete", "a%2Fb+c"), S3ServerType::kVaraz, 4, "a/b c", 7, ""},
      {RecordsBody("varaz:s3", "ObjectCreated:Put", "a%2fb"), S3ServerType::kVaraz, 3, "a%2fb", 7, ""},
      {RecordsBody("ceph:s3", "ObjectCreated:Put", "a%2Fb+c"), S3ServerType::kCeph, 3, "a%2Fb+c", 7, ""},
      {bos("PutObject", "1024"), S3ServerType::kBaiduBos, 3, "o", 1024, ""},
      {bos("CopyObject", "\"1024\""), S3ServerType::kBaiduBos, 3, "o", 1024, ""},
      {bos("CompleteMultipartUpload", "\"x1\""), S3ServerType::kBaiduBos, 2, "o", 0, ""},
      {bos("DeleteMultipleObjects", "1"), S3ServerType::kBaiduBos, 4, "o", 1, ""},
      {bos("PostObject", "1"), S3ServerType::kBaiduBos, 5, "o", 1, ""},
      {bos("PutObjectX", "1"), S3ServerType::kBaiduBos, 5, "o", 1, ""},
      {ali("ObjectCreated:PostObject"), S3ServerType::kAliOss, 3, "o", 3, ""},
      {ali("ObjectCreated:CompleteMultipartUpload"), S3ServerType::kAliOss, 2, "o", 3, ""},
      {ali("ObjectRemoved:DeleteObject"), S3ServerType::kAliOss, 4, "o", 3, ""},
      {ali("ObjectRestore"), S3ServerType::kAliOss, 5, "o", 3, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    std::list<s3_event_info> events = Events(c.body);
    // Must stop the test here, since front() of an empty list is undefined.
    ASSERT_EQ(events.size(), 1u);
    const s3_event_info& e = events.front();
    EXPECT_EQ(e.server_type, c.type);
    EXPECT_EQ(e.event_kind, c.kind);
    EXPECT_EQ(e.bucket, "bk");
    EXPECT_EQ(e.key, c.key);
    EXPECT_EQ(e.size, c.size);
    EXPECT_EQ(e.etag, c.etag);
  }
  // An element with its source alone: one event that names nothing.
  std::list<s3_event_info> bare = Events(R"({"Records":[{"eventSource":"ceph:s3"},{"eventSource":"eos"}]})");
  ASSERT_EQ(bare.size(), 2u);
  // The second element says "eos", yet both events are of the ceph type: the first element's
  // source decides for the whole body.
  for (const s3_event_info& e : bare) {
    EXPECT_EQ(e.server_type, S3ServerType::kCeph);
    EXPECT_EQ(e.event_kind, 5u);
    EXPECT_TRUE(e.bucket.empty() && e.key.empty());
  }
}

// A body in the plain form is read as a view (JsonView), any other with
// jsoncpp. Each body here is judged alike both ways: the same answer, the
// same steps of the processor and the same log lines, the body's text
// aside. A comment after the root, which jsoncpp passes over, takes a body
// out of the plain form.
TEST_F(HttpConnWorkTest, BodiesAreJudgedAsJsoncppJudgesThem) {
  processor_->links = {{1, FakeSubscribedLink(1, "")}};
  processor_->objects = {{"k", "e1"}, {"a/k", "e2"}};
  // The s3 part is given as raw JSON, so a case can put a string or a wrongly typed key where an
  // object is expected.
  const auto element = [](const std::string& source, const std::string& s3) {
    return R"({"eventSource":")" + source + R"(","eventName":"ObjectCreated:Put","s3":)" + s3 + "}";
  };
  const std::string bodies[] = {
      RecordsBody("ceph:s3", "ObjectCreated:Put", "k"),
      RecordsBody("ceph:s3", "ObjectCreated:Put", "k", R"(,"etag":"e-2")"),
      RecordsBody("eos", "ObjectRemoved:Delete", "k"),
      RecordsBody("varaz:s3", "ObjectCreated:Put", "a%2Fk"),
      RecordsBody("nope", "x", "k"),
      RecordsBody("ceph:s3", "ObjectCreated:Put", "caf\xc3\xa9"),
      RecordsBody("ceph:s3", "ObjectCreated:Put", "d/LORM_TEST_SUBSCRIBE"),
      R"({"events":[{"eventSource":"bos:realtime","eventType":"PutObject",)"
      R"("content":{"bucket":"bk","object":"k","filesize":123456789012345678}}]})",
      R"({"events":[{"eventOrigin":"acs:oss","eventName":"PutObject","oss":{"object":{"key":"k","size":"5"}}}]})",
      R"({"events":[{"eventSource":"acs:oss"}],"Records":7})",
      R"({"events":[],"Records":[{"eventSource":"ceph:s3"}]})",
      R"({"events":7,"Records":[{"eventSource":"ceph:s3"}]})",
      R"({"Records":[]})",
      R"({"Records":{"eventSource":"ceph:s3"}})",
      R"({"Records":[null]})",
      R"({"Records":["x"]})",
      R"({"Records":[[]]})",
      R"({"Records":[{"eventSource":7}]})",
      R"({"Records":[{"eventSource":{}}]})",
      R"({"Event":"s3:TestEvent"})",
      R"({"Event":7})",
      R"({"Event":{}})",
      R"({"Event":null})",
      "[1,2]",
      "\"text\"",
      "123",
      "null",
      "[{\"eventSource\":\"ceph:s3\"}]",
      "{\"Records\":[" + element("ceph:s3", R"({"bucket":{"name":"bk"},"object":{"key":{}}})") + "]}",
      "{\"Records\":[" + element("ceph:s3", R"({"bucket":{"name":"bk"},"object":{"key":[1]}})") + "]}",
      "{\"Records\":[" + element("ceph:s3", R"("x")") + "]}",
      "{\"Records\":[" + element("ceph:s3", R"({"object":{"key":"k","size":-12}})") + "]}",
      "{\"Records\":[" + element("ceph:s3", R"({"object":{"key":"k","size":true}})") + "]}",
      // The first event is taken before the second turns out unreadable.
      "{\"Records\":[" + element("ceph:s3", R"({"object":{"key":"k"}})") + ",7]}",
      "{\"Records\":[" + element("ceph:s3", R"({"object":{"key":"k"}})") + "," +
          element("ceph:s3", R"({"object":{"key":"a/k"}})") + "]}",
  };
  // The log lines without their time and thread, the body's text and
  // length replaced.
  const auto lines = [](std::string log, const std::string& body) {
    // The comment adds 18 bytes, so the logged lengths differ too: "null" has 4 bytes plain and 22
    // with it. Both the text and the length pair are replaced, or equal judgements would look
    // different.
    const std::string length = std::to_string(body.size());
    for (const std::string& part : {body, "content_length=" + length + "_" + length}) {
      // The search goes on from the start of the replacement, which ends only because "<body>"
      // contains none of the parts replaced.
      for (size_t at = log.find(part); at != std::string::npos; at = log.find(part, at)) log.replace(at, part.size(), "<body>");
    }
    std::string kept;
    size_t start = 0;
    while (start < log.size()) {
      size_t end = log.find('\n', start);
      if (end == std::string::npos) end = log.size();
      const std::string line = log.substr(start, end - start);
      // Without this mark the position is npos and the sum below wraps around; that is harmless,
      // as such a line is kept whole.
      const size_t level_end = line.find("] [");
      // Finds the second space after the opening bracket; the text is then kept from the third one
      // on. "[WARN] [a b c text" becomes "[WARN] text".
      size_t place = line.find(' ', line.find(' ', level_end + 3) + 1);
      kept += level_end == std::string::npos || place == std::string::npos
                  ? line
                  : line.substr(0, level_end + 1) + line.substr(line.find(' ', place + 1));
      kept += '\n';
      start = end + 1;
    }
    return kept;
  };
  struct Judged {
    http_conn::HTTP_CODE code;
    std::vector<std::string> steps;
    std::string log;
  };
  // The steps are cleared first because both forms of a body run against the same processor. A
  // step is compared by what was done and by its key.
  const auto judge = [&](const std::string& as) {
    processor_->steps.clear();
    socktest::LogCapture log;
    Judged judged{Answer(as), {}, {}};
    for (const auto& step : processor_->steps) judged.steps.push_back(step.what + ":" + step.key);
    judged.log = lines(log.Log(), as);
    return judged;
  };
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body);
    const std::string commented = body + " // sent by a test";
    s3link::JsonView view;
    // Makes sure the two forms really take different ways. If the view read both or neither, the
    // comparison below would set one reader against itself and prove nothing.
    EXPECT_TRUE(view.Read(body));
    EXPECT_FALSE(view.Read(commented));
    const Judged plain = judge(body);
    const Judged other = judge(commented);
    // Compared with each other and not with a fixed code: the test asks for agreement, whatever
    // the answer to the body is.
    EXPECT_EQ(plain.code, other.code);
    EXPECT_EQ(plain.steps, other.steps);
    EXPECT_EQ(plain.log, other.log);
  }
}

// The events of a body as the driving sees them, with links 1 ("a/"), 2
// ("") and 3 ("b/").
class HttpConnWorkDriveTest : public HttpConnWorkTest {
 protected:
  HttpConnWorkDriveTest() {
    // Prefixes overlap on purpose: "a/x" reaches links 1 and 2, "b/x" reaches links 2 and 3. With
    // the empty prefix link 2 is part of every match.
    processor_->links = {{1, FakeSubscribedLink(1, "a/")}, {2, FakeSubscribedLink(2, "")},
                         {3, FakeSubscribedLink(3, "b/")}};
  }
  // The updates collect over all requests of a test, so a later request's entries follow the
  // earlier ones.
  std::vector<std::pair<uint32_t, s3link::SubscribeProgress>>& Updates() { return processor_->loop->updates; }
};

TEST_F(HttpConnWorkDriveTest, PutsGoToEveryMatchingLinkAndAreCounted) {
  processor_->objects = {{"a/x", "e1"}};
  // Link 1 makes the file, link 2 finds it made already.
  processor_->put_results = {LormErr_OK, LormErr_AlreadyExist};
  EXPECT_EQ(Answer(RecordsBody("ceph:s3", "ObjectCreated:Put", "a/x")), http_conn::EVENTS_PROCESSED);
  ASSERT_EQ(processor_->steps.size(), 2u);
  EXPECT_EQ(processor_->steps[0].link_id, 1u);
  EXPECT_EQ(processor_->steps[1].link_id, 2u);
  // Each matching link gets an update even when it made nothing. A file that already exists counts
  // 0 and still leaves the event processed.
  ASSERT_EQ(Updates().size(), 2u);
  EXPECT_EQ(Updates()[0].first, 1u);
  EXPECT_EQ(Updates()[0].second.put_count, 1u);
  EXPECT_EQ(Updates()[1].first, 2u);
  EXPECT_EQ(Updates()[1].second.put_count, 0u);
}

TEST_F(HttpConnWorkDriveTest, APutOfAMultipartObjectWaitsForItsCompletion) {
  // The event itself carries no etag. It is the stored object's etag, with its dash and part
  // number, that holds the put back.
  processor_->objects = {{"a/x", "abc-3"}};
  EXPECT_EQ(Answer(RecordsBody("ceph:s3", "ObjectCreated:Put", "a/x")), http_conn::EVENTS_PROCESSED);
  EXPECT_EQ(processor_->Count("put"), 0u);
  // Both links still get their update, though no put was made.
  EXPECT_EQ(Updates().size(), 2u);
  EXPECT_EQ(Answer(RecordsBody("ceph:s3", "ObjectCreated:CompleteMultipartUpload", "a/x")),
            http_conn::EVENTS_PROCESSED);
  // The object is unchanged since the first event; the kind of event alone now lets the put
  // through, once for each of links 1 and 2.
  EXPECT_EQ(processor_->Count("put"), 2u);
}

TEST_F(HttpConnWorkDriveTest, DeletesRemoveFilesOnlyOfObjectsGone) {
  processor_->objects = {{"a/live", "e"}};
  // A stale or forged delete of a live object: nothing removed, nothing
  // counted, nothing for the sender to send again.
  EXPECT_EQ(Answer(RecordsBody("ceph:s3", "ObjectRemoved:Delete", "a/live")), http_conn::EVENTS_PROCESSED);
  EXPECT_EQ(processor_->Count("delete"), 0u);
  processor_->delete_results = {LormErr_OK, LormErr_DontExist};
  EXPECT_EQ(Answer(RecordsBody("ceph:s3", "ObjectRemoved:Delete", "a/gone")), http_conn::EVENTS_PROCESSED);
  // "a/gone" is not among the objects, so both matching links are asked to delete. That one of
  // them has no such file is no failure.
  EXPECT_EQ(processor_->Count("delete"), 2u);
  ASSERT_EQ(Updates().size(), 4u);
  // Entries 0 and 1 belong to the delete of the live object; 2 and 3 are links 1 and 2 for
  // "a/gone". Only the file really removed is counted.
  EXPECT_EQ(Updates()[2].second.delete_count, 1u);
  EXPECT_EQ(Updates()[3].second.delete_count, 0u);
  // A check that failed proves nothing: the file stays, the sender retries.
  processor_->check_failure = 1;
  // "b/x" is no known object either, so without the failed check it would be deleted just as
  // "a/gone" was.
  EXPECT_EQ(Answer(RecordsBody("ceph:s3", "ObjectRemoved:Delete", "b/x")), http_conn::TRY_AGAIN);
  EXPECT_EQ(processor_->Count("delete"), 2u);
}

TEST_F(HttpConnWorkDriveTest, OtherEventsAreDoneWhateverTheObject) {
  processor_->objects = {{"a/x", "e"}};
  EXPECT_EQ(Answer(RecordsBody("ceph:s3", "ObjectAccessed:Get", "a/x")), http_conn::EVENTS_PROCESSED);
  EXPECT_EQ(Answer(RecordsBody("ceph:s3", "ObjectAccessed:Get", "a/y")), http_conn::EVENTS_PROCESSED);
  EXPECT_TRUE(processor_->steps.empty());
  // Two events on two matching links each, for an object that exists and for one that does not.
  EXPECT_EQ(Updates().size(), 4u);
}

TEST_F(HttpConnWorkDriveTest, FailuresGiveTheirAnswers) {
  processor_->objects = {{"a/x", "e"}, {"a/y", "e"}, {"b/z", "e"}};
  // Quota on link 1 answers 500, even though link 2 succeeded after it.
  processor_->put_results = {LormErr_QuotaExceeded, LormErr_OK};
  EXPECT_EQ(Answer(RecordsBody("ceph:s3", "ObjectCreated:Put", "a/x")), http_conn::INTERNAL_ERROR);
  // The quota failure of link 1 does not keep link 2 from being served; it only decides the answer
  // in the end.
  EXPECT_EQ(processor_->Count("put"), 2u);
  // Any other failure answers 429 and ends the request: the later event of
  // the body is not processed.
  processor_->steps.clear();
  processor_->put_results = {LormErr_InternalError};
  // The event that will fail comes first, so that any step for "a/y" would show the request going
  // on after the failure.
  const std::string body = R"({"Records":[{"eventSource":"ceph:s3","eventName":"ObjectCreated:Put",)"
                           R"("s3":{"bucket":{"name":"bk"},"object":{"key":"b/z"}}},)"
                           R"({"eventSource":"ceph:s3","eventName":"ObjectCreated:Put",)"
                           R"("s3":{"bucket":{"name":"bk"},"object":{"key":"a/y"}}}]})";
  EXPECT_EQ(Answer(body), http_conn::TRY_AGAIN);
  // b/z reaches links 2 and 3; link 2 failed (its put came first), link 3
  // was still served; a/y never came.
  ASSERT_EQ(processor_->steps.size(), 2u);
  EXPECT_EQ(processor_->steps[1].key, "b/z");
  // No link map: 429.
  processor_->have_links = false;
  // Here the answer comes from the missing links and not from a put: the same event ended in a
  // quota error above.
  EXPECT_EQ(Answer(RecordsBody("ceph:s3", "ObjectCreated:Put", "a/x")), http_conn::TRY_AGAIN);
}

TEST_F(HttpConnWorkDriveTest, CommunicationFailuresWaitOutTheBudget) {
  processor_->objects = {{"b/x", "e"}};
  // Fails twice, then goes through: two pauses, one count.
  processor_->put_results = {LormErr_OK, LormErr_RpcSendFailed, LormErr_RpcSendFailed, LormErr_OK};
  // Link 2 takes the first result. Link 3 takes the two failures and then the success, so the
  // event ends as processed.
  EXPECT_EQ(Answer(RecordsBody("ceph:s3", "ObjectCreated:Put", "b/x")), http_conn::EVENTS_PROCESSED);
  EXPECT_EQ(clock_.Pauses(), std::vector<int>(2, 10));
  ASSERT_EQ(Updates().size(), 2u);
  // The second update is link 3's: three attempts, but one file and so one count.
  EXPECT_EQ(Updates()[1].second.put_count, 1u);
  // A persistent failure: 30 repeats and the give-up on link 2 (31
  // pauses); link 3, with the budget spent, gives up after one pause.
  processor_->put_results.assign(100, LormErr_RpcSendFailed);
  socktest::LogCapture log;
  EXPECT_EQ(Answer(RecordsBody("ceph:s3", "ObjectCreated:Put", "b/x")), http_conn::TRY_AGAIN);
  // 2 pauses come from the first request, 31 from link 2 and 1 from link 3. The first request's
  // repeats did not shorten this one's budget, while the links of one event share it.
  EXPECT_EQ(clock_.Pauses().size(), 2u + 31u + 1u);
  // The first request made 4 puts, one on link 2 and three on link 3. Here each failed attempt is
  // followed by a pause, so puts and pauses grow alike by 32.
  EXPECT_EQ(processor_->Count("put"), 4u + 31u + 1u);
  EXPECT_NE(log.Log().find("Communicaion error left_retries=0"), std::string::npos);
  EXPECT_NE(log.Log().find("res=RpcSendFailed"), std::string::npos);
}

TEST_F(HttpConnWorkDriveTest, KeysThatNameNoFileAreDoneBeforeAnythingIsAsked) {
  // Link 2 has no prefix: every key would reach it. The JSON escape gives
  // the key a NUL byte.
  const std::string keys[] = {"", "a/../x", "../x", "a//x", "a/./x", ".", "a/", R"(a/x\u0000y)",
                              "a/" + std::string(256, 'n')};
  for (const std::string& key : keys) {
    // Creation, removal and an event of another kind are all tried, as the key has to be judged
    // before the kind matters.
    for (const char* name : {"ObjectCreated:Put", "ObjectRemoved:Delete", "ObjectAccessed:Get"}) {
      SCOPED_TRACE(key + " " + name);
      // Answered as processed, since a repeat would bring the same key and could not end
      // differently.
      EXPECT_EQ(Answer(RecordsBody("ceph:s3", name, key)), http_conn::EVENTS_PROCESSED);
    }
  }
  // Ordinary events leave updates even when nothing is done; here the links are not even looked
  // up, so there is none.
  EXPECT_EQ(processor_->link_lookups, 0u);
  EXPECT_TRUE(processor_->checked.empty());
  EXPECT_TRUE(processor_->steps.empty());
  EXPECT_TRUE(Updates().empty());
  // The longest name a key's part may have still goes on.
  processor_->objects = {{"a/" + std::string(255, 'n'), "e"}};
  // The limit is on one part of the key and not on the whole: this key has 257 bytes, with a last
  // part of 255. The refused one above had a part of 256.
  EXPECT_EQ(Answer(RecordsBody("ceph:s3", "ObjectCreated:Put", "a/" + std::string(255, 'n'))),
            http_conn::EVENTS_PROCESSED);
  EXPECT_EQ(processor_->Count("put"), 2u);
}

TEST_F(HttpConnWorkDriveTest, TheTestObjectConfirmsOrAsksAgain) {
  const std::string body = RecordsBody("ceph:s3", "ObjectCreated:Put", "LORM_TEST_SUBSCRIBE");
  // No object of this name is set up, and still the event is processed: the test key takes its own
  // step and not the way of a put.
  EXPECT_EQ(Answer(body), http_conn::EVENTS_PROCESSED);
  processor_->test_result = LormErr_TryAgain;
  EXPECT_EQ(Answer(body), http_conn::TRY_AGAIN);
  // One test step for each of the two requests, the one asked to try again included.
  EXPECT_EQ(processor_->Count("test"), 2u);
  EXPECT_EQ(processor_->Count("put"), 0u);
  // Confirming a subscription is no progress of a link, so nothing is handed to the loop.
  EXPECT_TRUE(Updates().empty());
}

}  // namespace
