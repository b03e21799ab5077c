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

std::optional<int64_t> ParseHttpDateMs(std::string_view text) {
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
