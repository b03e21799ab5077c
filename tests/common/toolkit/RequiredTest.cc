// Required<T>: an aggregate or a call that leaves the field out does not
// compile; one that names it keeps what it named; a null or empty value is
// refused when the Required is made or assigned.
#include "common/toolkit/Required.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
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

// A literal null does not compile, for a pointer as for a function; values
// that cannot be null pass as they are.
static_assert(!std::is_constructible_v<Required<int*>, std::nullptr_t>);
static_assert(!std::is_constructible_v<Required<std::function<void()>>, std::nullptr_t>);
static_assert(std::is_constructible_v<Required<int*>, int*>);
static_assert(!NullableValue<int> && !NullableValue<bool> && !NullableValue<std::string>);
static_assert(!NullableValue<std::reference_wrapper<const int>>);
static_assert(NullableValue<const int*> && NullableValue<std::function<void()>> && NullableValue<std::shared_ptr<int>>);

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

  // Zero and false are values, not absences.
  const Required<int> zero = 0;
  const Required<bool> no = false;
  EXPECT_EQ(zero.get(), 0);
  EXPECT_FALSE(no.get());
}

// A null pointer, an empty function or an empty smart pointer names
// nothing: it is refused where it is given, and a replacement by one keeps
// the value that was there.
TEST(RequiredTest, RefusesNullAndEmptyValuesWhenMadeOrAssigned) {
  int target = 5;
  int* const no_target = nullptr;
  EXPECT_THROW(Required<int*>{no_target}, std::invalid_argument);
  EXPECT_THROW(Required<std::function<bool(uint64_t)>>{std::function<bool(uint64_t)>()}, std::invalid_argument);
  EXPECT_THROW(Required<std::shared_ptr<int>>{std::shared_ptr<int>()}, std::invalid_argument);
  EXPECT_THROW((Env{.check = std::function<bool(uint64_t)>(), .size = 1}), std::invalid_argument);
  EXPECT_THROW(Module(std::function<bool(uint64_t)>()), std::invalid_argument);

  Required<int*> pointer = &target;
  EXPECT_EQ(*pointer, 5);
  EXPECT_THROW(pointer = no_target, std::invalid_argument);
  EXPECT_EQ(pointer.get(), &target);

  struct Counter {
    int count = 0;
  } counter;
  const Required<Counter*> through = &counter;
  through->count = 3;
  EXPECT_EQ(counter.count, 3);
}

}  // namespace
}  // namespace required_test
