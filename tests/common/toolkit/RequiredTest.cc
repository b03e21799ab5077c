// Required<T>: an aggregate or a call that leaves the field out does not
// compile; one that names it keeps what it named.
#include "common/toolkit/Required.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>

namespace required_test {
namespace {

struct Env {
  int* counter = nullptr;
  Required<std::function<bool(uint64_t)>> check;
  Required<int> size;
  std::string name = "plain";
};

// Each field left out of the initializer, and the empty one.
template <typename E>
concept WithoutCheck = requires { E{.counter = nullptr, .size = 1}; };
template <typename E>
concept WithoutSize = requires { E{.check = [](uint64_t) { return true; }}; };
template <typename E>
concept WithBoth = requires { E{.check = [](uint64_t) { return true; }, .size = 1}; };
static_assert(!WithoutCheck<Env>);
static_assert(!WithoutSize<Env>);
static_assert(WithBoth<Env>);
static_assert(!std::is_default_constructible_v<Env>);

// A parameter of the type cannot be given as `{}`.
class Module {
 public:
  explicit Module(Required<std::function<bool(uint64_t)>> check) : check_(check) {}
  bool Ask(uint64_t id) const { return check_.get()(id); }

 private:
  const Required<std::function<bool(uint64_t)>> check_;
};
template <typename M>
concept FromBraces = requires { M({}); };
static_assert(!FromBraces<Module>);
static_assert(!std::is_default_constructible_v<Required<int>>);

TEST(RequiredTest, KeepsWhatTheCallerNamedAndTakesAReplacement) {
  Env env{.check = [](uint64_t id) { return id == 7; }, .size = 64};
  EXPECT_TRUE(env.check.get()(7));
  EXPECT_FALSE(env.check.get()(8));
  const int size = env.size;
  EXPECT_EQ(size, 64);
  EXPECT_EQ(env.name, "plain") << "fields with defaults keep them";

  env.size = 128;
  env.check = [](uint64_t) { return false; };
  EXPECT_EQ(env.size.get(), 128);
  EXPECT_FALSE(env.check.get()(7));

  // The field passes where its value type is taken.
  const std::function<bool(uint64_t)> copied = env.check;
  EXPECT_FALSE(copied(7));
  Module module(Env{.check = [](uint64_t id) { return id > 2; }, .size = 1}.check);
  EXPECT_TRUE(module.Ask(3));
  EXPECT_FALSE(module.Ask(2));
}

}  // namespace
}  // namespace required_test
