#include "s3/client/AnswerReaders.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace aws {
namespace {

// The Last-Modified texts stores send, and the ones they could: the common
// form is read on a short road, every other form as the C library reads it.
TEST(AnswerReadersTest, HttpDatesInEveryFormTheLibraryTakes) {
  struct Case {
    const char* text;
    std::optional<int64_t> ms;
  };
  const Case cases[] = {
      {"Wed, 12 Oct 2009 17:50:00 GMT", 1255369800000},
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"Thu, 29 Feb 2024 00:00:00 GMT", 1709164800000},
      {"Sun, 31 Dec 2023 23:59:59 GMT", 1704067199000},
      // A leap second, and a day the month lacks, roll over.
      {"Thu, 31 Dec 2026 23:59:60 GMT", 1798761600000},
      {"Fri, 31 Feb 2023 00:00:00 GMT", 1677801600000},
      // The day of the week is not checked against the date.
      {"Mon, 12 Oct 2009 17:50:00 GMT", 1255369800000},
      // Other cases, full names, a one-digit day.
      {"wed, 12 oct 2009 17:50:00 GMT", 1255369800000},
      {"WED, 12 OCT 2009 17:50:00 GMT", 1255369800000},
      {"Wednesday, 12 October 2009 17:50:00 GMT", 1255369800000},
      {"Fri, 2 Oct 2009 17:50:00 GMT", 1254505800000},
      // Not dates.
      {"", std::nullopt},
      {"Wed, 12 Oct 2009 17:50:00 UTC", std::nullopt},
      {"Wed, 12 Oct 2009 17:50:00 GMT ", std::nullopt},
      {"Wed, 32 Oct 2009 17:50:00 GMT", std::nullopt},
      {"Wed, 12 Oct 2009 24:50:00 GMT", std::nullopt},
      {"Wed, 12 Oct 2009 17:60:00 GMT", std::nullopt},
      {"Wed, 12 Oct 2009 17:50:62 GMT", std::nullopt},
      {"Wed, 12 Okt 2009 17:50:00 GMT", std::nullopt},
      {"Wex, 12 Oct 2009 17:50:00 GMT", std::nullopt},
      {"Wed, 12 Oct 2009 17:50 GMT", std::nullopt},
      {"2009-10-12T17:50:00.000Z", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseHttpDateMs(c.text), c.ms);
  }
}

}  // namespace
}  // namespace aws
