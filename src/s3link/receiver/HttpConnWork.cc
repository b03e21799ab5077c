#include "s3link/receiver/HttpConnWork.h"

#include <array>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/toolkit/Log.h"
#include "common/toolkit/StringTk.h"
#include "s3/Status.h"
#include "s3link/ILinkWorkLoop.h"
#include "s3link/ImportListing.h"
#include "s3link/receiver/JsonView.h"
#include "s3link/receiver/S3HttpWorkProcessor.h"

using s3link::S3ServerType;

namespace http_conn_work {
namespace {

bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

// The kind of one event: the test object first, whatever the source, then
// the source's own event names. Multipart completions are tested before
// creations, as their names also say "ObjectCreated".
uint32_t EventKind(S3ServerType type, const std::string& key, const std::string& name) {
  if (Contains(key, s3link::kSubscribeTestMark)) return s3link::kS3EventSubscribeTest;
  if (type == S3ServerType::kBaiduBos) {
    if (name == "PutObject" || name == "CopyObject") return s3link::kS3EventCreated;
    if (name == "CompleteMultipartUpload") return s3link::kS3EventMultipartDone;
    if (name == "DeleteObject" || name == "DeleteMultipleObjects") return s3link::kS3EventRemoved;
    return s3link::kS3EventOther;
  }
  if (type == S3ServerType::kAliOss) {
    if (Contains(name, "PutObject") || Contains(name, "PostObject") || Contains(name, "CopyObject"))
      return s3link::kS3EventCreated;
    if (Contains(name, "CompleteMultipartUpload")) return s3link::kS3EventMultipartDone;
    if (Contains(name, "DeleteObject")) return s3link::kS3EventRemoved;
    return s3link::kS3EventOther;
  }
  if (Contains(name, "CompleteMultipartUpload")) return s3link::kS3EventMultipartDone;
  if (Contains(name, "ObjectCreated")) return s3link::kS3EventCreated;
  if (Contains(name, "ObjectRemoved")) return s3link::kS3EventRemoved;
  return s3link::kS3EventOther;
}

// Where one format keeps its fields: the array, and the member paths of
// bucket, key, size, ETag (none: empty) and event name within an element.
struct Format {
  S3ServerType type;
  const char* array;
  std::vector<const char*> bucket;
  std::vector<const char*> key;
  std::vector<const char*> size;
  std::vector<const char*> etag;
  const char* name;
  const char* bad_format;
  // The parser the format's lines name.
  const char* parser;
  // Keys and bucket names arrive percent-encoded.
  bool uri_encoded = false;
};

// The decoding below reads a Json::Value or a JsonView::Value alike (V),
// with the same calls: the two give the same results for a text in the
// plain form, and the view throws JsonView::Irregular where Json::Value
// throws. No log line comes before such a throw, so that a text judged
// again with jsoncpp logs what it always logged.

// The fields of one array element as text; a missing member is the empty
// text, an object or an array throws. A path that starts as the one read
// before it goes on from where that one was, not from the element again:
// the formats read bucket, key, size and ETag below the same members.
// Every member is thus looked up in the same order as by walking each path
// whole, and the first that throws is the same.
template <typename V>
class ElementFields {
 public:
  explicit ElementFields(const V& element) : element_(element) {}

  std::string Field(const std::vector<const char*>& path) {
    if (path.empty()) return {};
    // The members walked before the path's last one.
    const size_t inner = path.size() - 1;
    if (inner > kMaxInner) return Walk(element_, path.data(), path.data() + path.size());
    size_t shared = 0;
    while (shared < inner && shared < walked_ && strcmp(names_[shared], path[shared]) == 0) shared++;
    walked_ = shared;
    for (; walked_ < inner; walked_++) {
      const V& from = walked_ == 0 ? element_ : Get(walked_ - 1);
      stops_[walked_].emplace(Hold(from[path[walked_]]));
      names_[walked_] = path[walked_];
    }
    return (inner == 0 ? element_ : Get(inner - 1))[path[inner]].asString();
  }

 private:
  static constexpr size_t kMaxInner = 3;
  // A Json::Value's members are references into its tree, kept by address;
  // a view's are small values, kept by copy.
  static constexpr bool kByReference = std::is_lvalue_reference_v<decltype(std::declval<const V&>()[""])>;
  using Held = std::conditional_t<kByReference, const V*, V>;

  static Held Hold(const V& value) {
    if constexpr (kByReference) {
      return &value;
    } else {
      return value;
    }
  }
  const V& Get(size_t at) const {
    if constexpr (kByReference) {
      return **stops_[at];
    } else {
      return *stops_[at];
    }
  }
  // Each step binds the member by reference: a Json::Value is never copied.
  static std::string Walk(const V& at, const char* const* member, const char* const* end) {
    if (member == end) return at.asString();
    return Walk(at[*member], member + 1, end);
  }

  const V& element_;
  // The members of the last path walked, and the values they reached.
  size_t walked_ = 0;
  std::array<const char*, kMaxInner> names_{};
  std::array<std::optional<Held>, kMaxInner> stops_;
};

template <typename V>
bool Parse(const V& root, const Format& format, std::list<s3_event_info>& events) {
  if (!root.isMember(format.array) || !root[format.array].isArray()) {
    LOG_AT(LogSite::Named(format.parser), GENERAL, WARN, "{}", format.bad_format);
    return false;
  }
  const auto& array = root[format.array];
  for (unsigned i = 0; i < array.size(); ++i) {
    const auto& element = array[i];
    ElementFields<std::remove_cvref_t<decltype(element)>> fields(element);
    s3_event_info event;
    event.server_type = format.type;
    event.bucket = fields.Field(format.bucket);
    event.key = fields.Field(format.key);
    if (format.uri_encoded) {
      event.bucket = StringTk::URIDecode(event.bucket);
      event.key = StringTk::URIDecode(event.key);
    }
    event.size = StringTk::StrToUInt64(fields.Field(format.size));
    event.etag = fields.Field(format.etag);
    event.event_kind = EventKind(format.type, event.key, element[format.name].asString());
    events.push_back(std::move(event));
  }
  return true;
}

// Parses `body` into `root`; false when it is not JSON. The reader throws
// on some bodies instead of failing (one nested deeper than its stack
// limit): those are as unreadable as any other.
//
// One reader per worker thread, made at its first request: building one
// costs more than parsing a notification. A reader that threw is dropped,
// so that nothing of the failed parse reaches the next request.
bool ReadJson(const std::string& body, Json::Value& root) {
  thread_local std::unique_ptr<Json::CharReader> reader;
  thread_local std::string parse_error;
  if (!reader) reader.reset(Json::CharReaderBuilder().newCharReader());
  parse_error.clear();
  try {
    return reader->parse(body.data(), body.data() + body.size(), &root, &parse_error);
  } catch (const Json::Exception& e) {
    reader.reset();
    LOG(GENERAL, DBG, "JSON reader failed: {}", e.what());
    return false;
  }
}

// The S3-style record layout that Ceph, XSKY and the maker's service share.
Format RecordsFormat(S3ServerType type, const char* bad_format, const char* parser) {
  return {type,
          "Records",
          {"s3", "bucket", "name"},
          {"s3", "object", "key"},
          {"s3", "object", "size"},
          {},
          "eventName",
          bad_format,
          parser};
}

}  // namespace
}  // namespace http_conn_work

bool HttpConnWork::IsEventFromAli() const { return request_.user_agent.compare(0, 6, "Aliyun") == 0; }

namespace http_conn_work {
namespace {

// The formats' field places.
const Format& AliFormat() {
  static const Format format{S3ServerType::kAliOss,
                             "events",
                             {"oss", "bucket", "name"},
                             {"oss", "object", "key"},
                             {"oss", "object", "size"},
                             {},
                             "eventName",
                             "Bad aliyun events format.",
                             "ParseAliEvents"};
  return format;
}

const Format& BosFormat() {
  static const Format format{S3ServerType::kBaiduBos, "events", {"content", "bucket"}, {"content", "object"},
                             {"content", "filesize"}, {},       "eventType",           "Bad bos events format.",
                             "ParseBosEvents"};
  return format;
}

const Format& CephFormat() {
  static const Format format = [] {
    Format ceph = RecordsFormat(S3ServerType::kCeph, "Bad ceph events format.", "ParseCephEvents");
    ceph.etag = {"s3", "object", "etag"};
    return ceph;
  }();
  return format;
}

const Format& TessariFormat() {
  static const Format format = [] {
    Format own = RecordsFormat(S3ServerType::kVaraz, "Bad tessari events format.", "ParseTessariEvents");
    own.uri_encoded = true;
    return own;
  }();
  return format;
}

const Format& XskyFormat() {
  static const Format format = RecordsFormat(S3ServerType::kXsky, "Bad xsky events format.", "ParseXskyEvents");
  return format;
}

// The bodies of the static members of the same names, for either kind of
// value; named alike, so that their log lines name the same functions.
template <typename V>
S3ServerType GetEventSource(const V& root) {
  std::string source;
  try {
    if (root.isMember("events") && root["events"].isArray()) {
      const auto& first = root["events"][0];
      if (first.isMember("eventSource")) {
        source = first["eventSource"].asString();
      } else if (first.isMember("eventOrigin")) {
        source = first["eventOrigin"].asString();
      }
    } else if (root.isMember("Records") && root["Records"].isArray()) {
      const auto& first = root["Records"][0];
      if (first.isMember("eventSource")) source = first["eventSource"].asString();
    } else if (root.isMember("Event")) {
      return Contains(root["Event"].asString(), "TestEvent") ? S3ServerType::kTestEvent : S3ServerType::kUnknown;
    } else {
      return S3ServerType::kUnknown;
    }
  } catch (const std::exception& e) {
    LOG(GENERAL, WARN, "Failed to parse event source expmsg={}", e.what());
    return S3ServerType::kUnknown;
  }
  LOG(GENERAL, DBG, "Events from {}", source);
  if (source == "bos:realtime") return S3ServerType::kBaiduBos;
  if (source == "acs:oss") return S3ServerType::kAliOss;
  if (source == "ceph:s3") return S3ServerType::kCeph;
  if (source == "varaz:s3") return S3ServerType::kVaraz;
  if (source == "eos") return S3ServerType::kXsky;
  LOG(GENERAL, WARN, "Unknow Events from {}", source);
  return S3ServerType::kUnknown;
}

template <typename V>
bool GetS3EventsInfoByType(const V& root, S3ServerType type, std::list<s3_event_info>& events) {
  try {
    switch (type) {
      case S3ServerType::kAliOss:
        return Parse(root, AliFormat(), events);
      case S3ServerType::kBaiduBos:
        return Parse(root, BosFormat(), events);
      case S3ServerType::kCeph:
        return Parse(root, CephFormat(), events);
      case S3ServerType::kVaraz:
        return Parse(root, TessariFormat(), events);
      case S3ServerType::kXsky:
        return Parse(root, XskyFormat(), events);
      default:
        return false;
    }
  } catch (const std::exception& e) {
    LOG(GENERAL, WARN, "Bad events format type={} expmsg={}", static_cast<uint32_t>(type), e.what());
    return false;
  }
}

// One body's JSON, read as a view when it is in the plain form and with
// jsoncpp otherwise, or once the view met something only jsoncpp answers
// (JsonView::Irregular). Each step runs on the view first and, when it
// throws Irregular, again on jsoncpp's value, what it took from the view
// dropped.
//
// One view per worker thread: its node table keeps its room from one
// request to the next.
class BodyJson {
 public:
  explicit BodyJson(const std::string& body) : body_(body), view_(ThreadView()) { plain_ = view_.Read(body); }

  // False when the body is not JSON.
  bool Readable() { return plain_ || ReadWithJsoncpp(); }

  // What `step` answers on the body's value; `undo` runs before it runs
  // again on jsoncpp's. Nothing when jsoncpp cannot read the body either,
  // which the plain form rules out.
  template <typename Step, typename Undo>
  auto Judge(Step step, Undo undo) -> std::optional<decltype(step(std::declval<const Json::Value&>()))> {
    if (plain_) {
      try {
        return step(view_.Root());
      } catch (const s3link::JsonView::Irregular&) {
        undo();
        plain_ = false;
        if (!ReadWithJsoncpp()) return std::nullopt;
      }
    }
    return step(root_);
  }

 private:
  static s3link::JsonView& ThreadView() {
    thread_local s3link::JsonView view;
    return view;
  }

  bool ReadWithJsoncpp() {
    if (!read_) {
      read_ = true;
      readable_ = ReadJson(body_, root_);
    }
    return readable_;
  }

  const std::string& body_;
  s3link::JsonView& view_;
  Json::Value root_;
  bool plain_ = false;
  bool read_ = false;
  bool readable_ = false;
};

}  // namespace
}  // namespace http_conn_work

S3ServerType HttpConnWork::GetEventSource(const Json::Value& root) {
  return http_conn_work::GetEventSource(root);
}

bool HttpConnWork::GetS3EventsInfoByType(const Json::Value& root, S3ServerType type,
                                         std::list<s3_event_info>& events) {
  return http_conn_work::GetS3EventsInfoByType(root, type, events);
}

bool HttpConnWork::ParseAliEvents(const Json::Value& root, std::list<s3_event_info>& events) {
  return http_conn_work::Parse(root, http_conn_work::AliFormat(), events);
}

bool HttpConnWork::ParseBosEvents(const Json::Value& root, std::list<s3_event_info>& events) {
  return http_conn_work::Parse(root, http_conn_work::BosFormat(), events);
}

bool HttpConnWork::ParseCephEvents(const Json::Value& root, std::list<s3_event_info>& events) {
  return http_conn_work::Parse(root, http_conn_work::CephFormat(), events);
}

bool HttpConnWork::ParseTessariEvents(const Json::Value& root, std::list<s3_event_info>& events) {
  return http_conn_work::Parse(root, http_conn_work::TessariFormat(), events);
}

bool HttpConnWork::ParseXskyEvents(const Json::Value& root, std::list<s3_event_info>& events) {
  return http_conn_work::Parse(root, http_conn_work::XskyFormat(), events);
}

http_conn::HTTP_CODE HttpConnWork::Decide() {
  const bool serving = env_->api_serving.get()();
  http_conn::HTTP_CODE code = serving ? http_conn::EVENTS_PROCESSED : http_conn::INTERNAL_ERROR;
  LOG(GENERAL, DBG, "HttpConnWork process start sockfd={} content_length={}_{}", request_.conn.sockfd,
      request_.content_length, request_.body.size());
  if (request_.content_length == 0 || request_.body.empty()) return code;
  // The body as received, unless it had to be decoded first.
  std::string decoded_body;
  const std::string* body_text = &request_.body;
  S3ServerType type = S3ServerType::kUnknown;
  bool type_fixed = false;
  if (IsEventFromAli()) {
    Result<std::string> decoded = StringTk::Base64Decode(request_.body);
    // Not Base64: as unreadable as a body that is not JSON.
    if (!decoded) {
      LOG(GENERAL, DBG, "Content={} not in base64 format", request_.body);
      return http_conn::BAD_REQUEST;
    }
    decoded_body = decoded.TakeValue();
    body_text = &decoded_body;
    type = S3ServerType::kAliOss;
    type_fixed = true;
  }
  const std::string& body = *body_text;
  LOG(GENERAL, DBG, "Content={}", body);
  http_conn_work::BodyJson json(body);
  if (!json.Readable()) {
    // Answered 400 so that an unreadable notification never looks delivered.
    LOG(GENERAL, DBG, "Content={} not in json format", body);
    return http_conn::BAD_REQUEST;
  }
  if (!type_fixed) {
    const std::optional<S3ServerType> judged =
        json.Judge([](const auto& root) { return http_conn_work::GetEventSource(root); }, [] {});
    if (!judged) {
      LOG(GENERAL, DBG, "Content={} not in json format", body);
      return http_conn::BAD_REQUEST;
    }
    type = *judged;
  }
  if (type == S3ServerType::kUnknown) {
    LOG(GENERAL, WARN, "Failed to get s3 event source content={}", body);
    return http_conn::BAD_REQUEST;
  }
  if (type == S3ServerType::kTestEvent) return http_conn::EVENTS_PROCESSED;
  std::list<s3_event_info> events;
  const std::optional<bool> got =
      json.Judge([&](const auto& root) { return http_conn_work::GetS3EventsInfoByType(root, type, events); },
                 [&] { events.clear(); });
  if (!got) {
    LOG(GENERAL, DBG, "Content={} not in json format", body);
    return http_conn::BAD_REQUEST;
  }
  if (!*got) {
    LOG(GENERAL, WARN, "Failed to get s3 events content={}", body);
    return http_conn::BAD_REQUEST;
  }
  const int result = ProcessS3Events(events);
  if (result != 0) LOG(GENERAL, WARN, "Failed to deal err={} content={}", result, body);
  return static_cast<http_conn::HTTP_CODE>(result);
}

void HttpConnWork::AnswerFailure() {
  // The request could not be processed to its end: the sender is to try
  // again later, as after any other internal error.
  if (!request_.conn.Answer(http_conn::INTERNAL_ERROR))
    LOG(GENERAL, DBG, "Answer dropped: the connection is gone sockfd={}", request_.conn.sockfd);
}

void HttpConnWork::Process(char*, unsigned, char*, unsigned) {
  const http_conn::HTTP_CODE code = Decide();
  const int sockfd = request_.conn.sockfd;
  LOG(GENERAL, DBG, "HttpConnWork write sockfd={} err={}", sockfd, static_cast<int>(code));
  if (!request_.conn.Answer(code)) LOG(GENERAL, DBG, "Answer dropped: the connection is gone sockfd={}", sockfd);
}

int HttpConnWork::ProcessS3Events(std::list<s3_event_info>& events) {
  int retries = kRetryBudget;
  int remembered = 0;
  LOG(GENERAL, DBG, "Begin do s3 events. size={}", events.size());
  for (s3_event_info& event : events) {
    const int result = ProcessS3Event(event, retries);
    // The service sends the whole notification again: what follows would
    // be done twice.
    if (result == http_conn::TRY_AGAIN) return result;
    if (result != 0) remembered = result;
  }
  return remembered;
}

int HttpConnWork::ProcessS3Event(s3_event_info& event, int& retries) {
  if (event.event_kind == s3link::kS3EventSubscribeTest) {
    return processor_->ProcessTestEvent(event) == LormErr_OK ? 0 : http_conn::TRY_AGAIN;
  }
  // A key that cannot name a file below a link's root has nothing to follow
  // in any link. It is checked before anything is asked of the cluster or
  // of the bucket (whose requests would carry it), and done: sent again, it
  // would only be refused again.
  if (!s3link::importing::IsImportableKey(event.key)) {
    LOG(GENERAL, INFO, "Ignore event of invalid object key bucketname={} objectname={}", event.bucket, event.key);
    return 0;
  }
  std::shared_ptr<const s3link::LinkSnapshot> links;
  if (!processor_->GetLinkMap(links)) return http_conn::TRY_AGAIN;
  // Only the links the event may reach, not every link of the cluster.
  std::vector<const s3link::LinkSnapshot::Entry*> reachable;
  processor_->SelectLinks(event, *links, reachable);
  int result = 0;
  const bool put = event.event_kind == s3link::kS3EventMultipartDone || event.event_kind == s3link::kS3EventCreated;
  const char* label = put ? "put" : "delete";
  RpcClock& clock = *env_->works->clock;
  for (const s3link::LinkSnapshot::Entry* entry : reachable) {
    const auto& [id, link] = *entry;
    S3BucketCfg cfg;
    if (!processor_->MatchLink(event, link, cfg)) continue;
    LOG(GENERAL, INFO, "Received a {} event, bucketname={}, objectname={} filesize={}, linkid={}.", label,
        event.bucket, event.key, event.size, id);
    s3link::SubscribeProgress progress;
    std::string etag;
    uint64_t size = 0;
    const uint8_t status = processor_->CheckObject(cfg, event.key, etag, size);
    for (;;) {
      LormErr r = LormErr_OK;
      bool counted = false;
      if (event.event_kind == s3link::kS3EventCreated && etag.find('-') != std::string::npos) {
        // Stored by a multipart upload: its completion is an event of its own.
      } else if (put) {
        r = processor_->ProcessPutEvent(event, link, cfg);
        counted = r == LormErr_OK;
        if (r == LormErr_AlreadyExist) r = LormErr_OK;
      } else if (event.event_kind == s3link::kS3EventRemoved) {
        // Only a bucket that no longer has the object removes the file: a
        // stale or forged delete of a live object leaves it alone.
        if (status == tiering::Status::kNotFound) {
          r = processor_->ProcessDeleteEvent(event, link, cfg);
          counted = r == LormErr_OK;
          if (r == LormErr_DontExist || r == LormErr_NotSupported) r = LormErr_OK;
        } else if (status != 0) {
          r = LormErr_InternalError;
        }
      }
      // Any other kind changes nothing, whatever the object's state: an
      // error here would only make the service send it forever.
      if (r == LormErr_RpcSendFailed) {
        LOG(GENERAL, WARN, "Communicaion error left_retries={}", retries);
        clock.SleepSeconds(kRetryPauseSeconds);
        if (retries-- > 0) continue;
        result = http_conn::TRY_AGAIN;
        LOG(GENERAL, INFO, "Failed to deal event for linkid={} bucketname={} objectname={} res={}", id, event.bucket,
            event.key, LormErrToStr(r));
      } else if (r != LormErr_OK) {
        result = r == LormErr_QuotaExceeded ? http_conn::INTERNAL_ERROR : http_conn::TRY_AGAIN;
        LOG(GENERAL, INFO, "Failed to deal event for linkid={} bucketname={} objectname={} res={}", id, event.bucket,
            event.key, LormErrToStr(r));
      } else if (counted) {
        (put ? progress.put_count : progress.delete_count) += 1;
      }
      break;
    }
    if (std::shared_ptr<s3link::ILinkWorkLoop> loop = processor_->GetLoop()) {
      loop->UpdateSubscribeStat(id, progress);
    } else {
      LOG(GENERAL, DBG, "No link loop runs: counts of linkid={} not kept", id);
    }
  }
  return result;
}
