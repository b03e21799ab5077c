#include "s3/client/AnswerReaders.h"

#include <time.h>

#include <charconv>
#include <cstring>

#include <pugixml.hpp>

namespace aws {

namespace {

S3Error Malformed(const HttpResponse& response, std::string_view what) {
  return S3Error(S3Errors::kUnknown, static_cast<int>(response.status), "MalformedAnswer",
                 "The store's answer is no " + std::string(what) + " document", false);
}

// Parses the body into `doc` and returns its root element when it is
// named `name` (any name when null), or an empty node. A body cut at its
// bound is no document.
pugi::xml_node Root(const HttpResponse& response, pugi::xml_document& doc, const char* name) {
  if (response.body_truncated) return {};
  // Texts are kept byte for byte: a key of blanks stays, and a CR in a key
  // is not turned into a LF.
  constexpr unsigned kFlags = (pugi::parse_default & ~pugi::parse_eol) | pugi::parse_ws_pcdata;
  if (!doc.load_buffer(response.body.data(), response.body.size(), kFlags, pugi::encoding_utf8))
    return {};
  pugi::xml_node root = doc.document_element();
  return !name || std::string_view(root.name()) == name ? root : pugi::xml_node();
}

template <typename Number>
std::optional<Number> ParseNumber(std::string_view text) {
  Number value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::string EscapeXml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

Metadata UserMetadata(const HttpHeaders& headers) {
  constexpr size_t kPrefixLength = sizeof kMetadataPrefix - 1;
  Metadata metadata;
  for (const auto& [name, value] : headers)
    if (name.size() > kPrefixLength && name.compare(0, kPrefixLength, kMetadataPrefix) == 0)
      metadata.emplace(name.substr(kPrefixLength), value);
  return metadata;
}

std::string HeaderOr(const HttpResponse& response, std::string_view name) {
  const std::string* value = response.Header(name);
  return value ? *value : std::string();
}

uint64_t ContentLength(const HttpResponse& response) {
  const std::string* value = response.Header("content-length");
  return value ? ParseNumber<uint64_t>(*value).value_or(0) : 0;
}

namespace {

// Two decimal digits at text[at] within [low, high], or -1.
int TwoDigits(std::string_view text, size_t at, int low, int high) {
  const char tens = text[at];
  const char ones = text[at + 1];
  if (tens < '0' || tens > '9' || ones < '0' || ones > '9') return -1;
  const int value = (tens - '0') * 10 + (ones - '0');
  return value >= low && value <= high ? value : -1;
}

// The form every store sends, "Wed, 12 Oct 2009 17:50:00 GMT", read without
// the C library's locale-aware parser (the larger part of reading a GET's
// or HEAD's answer). Nothing for any other text, which then goes to that
// parser: this road takes only texts the parser reads alike, with its
// ranges (seconds up to 61).
std::optional<int64_t> ParseImfFixdateMs(std::string_view text) {
  static constexpr std::string_view kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (text.size() != 29 || text.substr(3, 2) != ", " || text[7] != ' ' || text[11] != ' ' || text[16] != ' ' ||
      text[19] != ':' || text[22] != ':' || text.substr(25) != " GMT")
    return std::nullopt;
  bool day_name = false;
  for (std::string_view day : kDays) day_name = day_name || text.substr(0, 3) == day;
  int month = -1;
  for (int i = 0; i < 12; i++)
    if (text.substr(8, 3) == kMonths[i]) month = i;
  struct tm parts {};
  parts.tm_mday = TwoDigits(text, 5, 1, 31);
  const int century = TwoDigits(text, 12, 0, 99);
  const int year = TwoDigits(text, 14, 0, 99);
  parts.tm_hour = TwoDigits(text, 17, 0, 23);
  parts.tm_min = TwoDigits(text, 20, 0, 59);
  parts.tm_sec = TwoDigits(text, 23, 0, 61);
  if (!day_name || month < 0 || parts.tm_mday < 0 || century < 0 || year < 0 || parts.tm_hour < 0 ||
      parts.tm_min < 0 || parts.tm_sec < 0)
    return std::nullopt;
  parts.tm_mon = month;
  parts.tm_year = century * 100 + year - 1900;
  return static_cast<int64_t>(timegm(&parts)) * 1000;
}

}  // namespace

std::optional<int64_t> ParseHttpDateMs(std::string_view text) {
  if (std::optional<int64_t> fixdate = ParseImfFixdateMs(text)) return fixdate;
  std::string copy(text);
  struct tm parts {};
  const char* end = strptime(copy.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &parts);
  if (!end || *end != '\0') return std::nullopt;
  return static_cast<int64_t>(timegm(&parts)) * 1000;
}

std::optional<int64_t> ParseIso8601Ms(std::string_view text) {
  std::string copy(text);
  struct tm parts {};
  const char* rest = strptime(copy.c_str(), "%Y-%m-%dT%H:%M:%S", &parts);
  if (!rest) return std::nullopt;
  int64_t millis = 0;
  if (*rest == '.') {
    // Fractions of a second, to milliseconds.
    rest++;
    int digits = 0;
    while (*rest >= '0' && *rest <= '9') {
      if (digits < 3) millis = millis * 10 + (*rest - '0');
      digits++;
      rest++;
    }
    if (digits == 0) return std::nullopt;
    for (; digits < 3; digits++) millis *= 10;
  }
  if (std::strcmp(rest, "Z") != 0) return std::nullopt;
  return static_cast<int64_t>(timegm(&parts)) * 1000 + millis;
}

Outcome<ListObjectsResult> ReadListObjects(const HttpResponse& response) {
  pugi::xml_document doc;
  pugi::xml_node root = Root(response, doc, "ListBucketResult");
  if (!root) return Malformed(response, "ListBucketResult");
  ListObjectsResult result;
  result.is_truncated = std::string_view(root.child_value("IsTruncated")) == "true";
  result.next_marker = root.child_value("NextMarker");
  for (pugi::xml_node entry : root.children("Contents")) {
    ListedObject object;
    object.key = entry.child_value("Key");
    std::optional<uint64_t> size = ParseNumber<uint64_t>(entry.child_value("Size"));
    std::optional<int64_t> modified = ParseIso8601Ms(entry.child_value("LastModified"));
    if (object.key.empty() || !size) return Malformed(response, "ListBucketResult");
    object.size = *size;
    object.last_modified_ms = modified.value_or(0);
    object.etag = entry.child_value("ETag");
    result.contents.push_back(std::move(object));
  }
  return result;
}

Outcome<std::string> ReadUploadId(const HttpResponse& response) {
  pugi::xml_document doc;
  // Stores differ in the root's name (...Result, ...Response); the field
  // is what counts.
  pugi::xml_node root = Root(response, doc, nullptr);
  std::string upload_id = root.child_value("UploadId");
  if (upload_id.empty()) return Malformed(response, "InitiateMultipartUploadResult");
  return upload_id;
}

Outcome<std::string> ReadCompletedETag(const HttpResponse& response) {
  pugi::xml_document doc;
  pugi::xml_node root = Root(response, doc, nullptr);
  std::string etag = root.child_value("ETag");
  if (etag.empty()) return Malformed(response, "CompleteMultipartUploadResult");
  return etag;
}

std::string CompleteUploadXml(const std::vector<CompletedPart>& parts) {
  std::string xml = "<CompleteMultipartUpload xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">";
  for (const CompletedPart& part : parts) {
    xml += "<Part><PartNumber>" + std::to_string(part.part_number) + "</PartNumber><ETag>" + EscapeXml(part.etag) +
           "</ETag></Part>";
  }
  xml += "</CompleteMultipartUpload>";
  return xml;
}

}  // namespace aws
