/*
 * Pairs two lists by position into points appended to `out`.
 */
#include "api/ServerOverview.h"

namespace overview {

void AddSeries(const std::list<uint64_t>& times, const std::list<uint64_t>& values,
               google::protobuf::RepeatedPtrField<PaskAgent::TimeValue>* out) {
  auto value = values.begin();
  // Times {10, 20, 30} with values {5, 6} give {10, 5} and {20, 6}; 30 is dropped.
  for (auto time = times.begin(); time != times.end() && value != values.end(); ++time, ++value) {
    PaskAgent::TimeValue* point = out->Add();
    point->set_time(*time);
    point->set_value(*value);
  }
}

}  // namespace overview
