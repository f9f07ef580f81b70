// The record-decoding framework on small records of its own: the object and
// array forms, presence rules, value kinds, enumerations and error paths.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "json/decode.hpp"

namespace brevano::json {
namespace {

// Both members are required, so a short array form of this record is reported with the number of
// elements it really has.
struct LoginBody {
  std::string username;
  std::string password;
};

// Two variants give the unknown-variant text its short form, with `or` between them.
enum class Mode { Fixed, Percentage };
// A third variant switches the unknown-variant text to its list form, `expected one of`.
enum class Colour { Red, Green, Blue };

// The initial values serve objects built in C++; decoding follows `Record<Line>`. There a missing
// `n` is a failure in spite of the 0 here, and a missing `text` becomes `none`, not an empty
// string.
struct Line {
  std::int64_t n = 0;
  std::string text;
};

// Mixes the presence rules and value kinds under test. A member's key, its rule and its place in
// the array form come from `Record<Sample>`, not from the order here.
struct Sample {
  std::string company_id;
  std::string name;
  Mode mode = Mode::Fixed;
  // Optional like `level`, yet bound by a stricter rule in the array form: `["c","n","fixed"]`
  // fails with length 3 because the element for `note` must be there, even if it is null. The
  // object form accepts its absence and gives nullopt.
  std::optional<std::string> note;
  std::optional<std::int64_t> level;
  bool active = true;
  // Travels as a JSON string: the number 12.5 is refused for its type, and the string `15,00` for
  // its value.
  core::Decimal amount;
  // A day that does not exist, such as 2024-02-30, fails with the date parser's own words rather
  // than falling back to nullopt.
  std::optional<core::Date> due;
  std::vector<Line> lines;
  // Accepts JSON of differing shapes, so it can carry nested lists and objects into the path and
  // depth tests.
  Value extra;
  Colour colour = Colour::Red;
};

}  // namespace

template <>
struct Enum<Mode> {
  // The texts are matched with their case, so `Fixed` is refused, and the failure text lists them
  // in this order. They are also what gets written.
  static constexpr std::array variants{std::pair{Mode::Fixed, std::string_view("fixed")},
                                       std::pair{Mode::Percentage, std::string_view("percentage")}};
};
template <>
struct Enum<Colour> {
  static constexpr std::array variants{std::pair{Colour::Red, std::string_view("red")},
                                       std::pair{Colour::Green, std::string_view("green")},
                                       std::pair{Colour::Blue, std::string_view("blue")}};
};
template <>
struct Record<LoginBody> {
  // Appears in failure texts after the word `struct`, so the expected messages depend on it.
  static constexpr std::string_view name = "LoginBody";
  static inline const auto fields = std::tuple{required("username", &LoginBody::username),
                                               required("password", &LoginBody::password)};
};
template <>
struct Record<Line> {
  static constexpr std::string_view name = "Line";
  static inline const auto fields =
      std::tuple{required("n", &Line::n), defaulted("text", &Line::text, "none")};
};
template <>
struct Record<Sample> {
  static constexpr std::string_view name = "Sample";
  // The order is the contract of the array form: element i goes to entry i. A short array is
  // reported with the position of the first entry that may not be left out, not with its own
  // length. `["c","n","fixed",null]` has four elements; `level`, `active`, `amount` and `due` may
  // be absent, and `lines` at position 8 may not, so the text says length 8. Likewise `[]` says 1,
  // since `company_id` has a default and `name` has none. A default covers absence, not null:
  // `"company_id":null` is a type failure.
  static inline const auto fields = std::tuple{
      defaulted("company_id", &Sample::company_id),
      required("name", &Sample::name),
      defaulted("mode", &Sample::mode, Mode::Fixed),
      nullable("note", &Sample::note),
      optional("level", &Sample::level),
      defaulted("active", &Sample::active, true),
      defaulted("amount", &Sample::amount),
      optional("due", &Sample::due),
      required("lines", &Sample::lines),
      defaulted("extra", &Sample::extra),
      defaulted("colour", &Sample::colour, Colour::Red),
  };
};

namespace {

struct Case {
  std::string input;
  std::string text;  // empty: accepted
  // Not looked at for accepted rows. A failing row expects `Data` unless it names another class.
  ErrorClass error_class = ErrorClass::Data;
};

// Two instantiations feed this suite, `Table` and `Paths`; their prefixes must differ so that
// GoogleTest can tell the test names apart.
class SampleDecoding : public ::testing::TestWithParam<Case> {};

// One failure is reported, the first met while reading. `{"mode":null}` lacks `name` and `lines`
// as well but fails on `mode`, because missing fields are looked for only at the closing brace.
TEST_P(SampleDecoding, GivesTheRecordOrTheFirstFailure) {
  const auto& c = GetParam();
  const auto decoded = decode<Sample>(c.input);
  if (c.text.empty()) {
    // GoogleTest evaluates the streamed part only when the check fails, so `error()` is not called
    // on a result that holds a record.
    EXPECT_TRUE(decoded.has_value()) << c.input << " -> " << decoded.error().text();
    return;
  }
  ASSERT_FALSE(decoded.has_value()) << c.input;
  EXPECT_EQ(decoded.error().text(), c.text) << c.input;
  EXPECT_EQ(decoded.error().error_class(), c.error_class) << c.input;
}

constexpr auto Syntax = ErrorClass::Syntax;

INSTANTIATE_TEST_SUITE_P(
    Table, SampleDecoding,
    ::testing::Values(
        // Accepted shapes.
        Case{R"({"name":"a","lines":[]})", ""},
        Case{R"({"name":"a","lines":[],"unknown":[[{"x":[1,2,{}]}]],"unknown":5})", ""},
        Case{R"({"n\u0061me":"a","lines":[]})", ""},
        Case{R"(["c","n","fixed",null,1,true,"1",null,[]])", ""},
        Case{R"(["c","n","fixed",null])",
             "invalid length 8, expected struct Sample with 11 elements at line 1 column 22"},
        Case{R"(["c","n","fixed",null,1,true,"1.5","2024-01-02",[],null,"red"])", ""},
        Case{R"({"name":"a","lines":[],"mode":{"percentage":null}})", ""},
        // The value as a whole.
        Case{"", "EOF while parsing a value at line 1 column 0", Syntax},
        Case{"null", "invalid type: null, expected struct Sample at line 1 column 4"},
        Case{"5", "invalid type: integer `5`, expected struct Sample at line 1 column 1"},
        Case{"1.5",
             "invalid type: floating point `1.5`, expected struct Sample at line 1 column 3"},
        Case{R"("x\"y")",
             R"(invalid type: string "x\"y", expected struct Sample at line 1 column 6)"},
        // Object form.
        Case{"{}", "missing field `name` at line 1 column 2"},
        Case{R"({"Name":"a","lines":[]})", "missing field `name` at line 1 column 23"},
        Case{R"({"name":"a"})", "missing field `lines` at line 1 column 12"},
        Case{R"({"name":"a","name":"a","lines":[]})", "duplicate field `name` at line 1 column 18"},
        Case{R"({"note":null,"note":"x"})", "duplicate field `note` at line 1 column 19"},
        Case{R"({"name":5})",
             "name: invalid type: integer `5`, expected a string at line 1 column 9"},
        Case{R"({"name":"a","lines":[],"company_id":null})",
             "company_id: invalid type: null, expected a string at line 1 column 40"},
        Case{R"({"name":"a","lines":[],"active":null})",
             "active: invalid type: null, expected a boolean at line 1 column 36"},
        Case{R"({"name":"a","lines":[],"active":"true"})",
             R"(active: invalid type: string "true", expected a boolean at line 1 column 38)"},
        Case{R"({"name":"a","lines":[],"unknown":[1,)",
             "unknown: EOF while parsing a value at line 1 column 36", Syntax},
        Case{R"({"name":"a","lines":[],"unknown":[1 2]})",
             "unknown: expected `,` or `]` at line 1 column 37", Syntax},
        Case{R"({"name":"a","lines":{}})",
             "lines: invalid type: map, expected a sequence at line 1 column 20"},
        Case{R"({"name":"a","lines":[{"n":1},{"text":"x"}]})",
             "lines[1]: missing field `n` at line 1 column 41"},
        Case{R"({"name":"a","lines":[{"n":1.0}]})",
             "lines[0].n: invalid type: floating point `1.0`, expected i64 at line 1 column 29"},
        Case{R"({"name":"a","lines":[{"n":"1"}]})",
             R"(lines[0].n: invalid type: string "1", expected i64 at line 1 column 29)"},
        Case{R"({"name":"a","lines":[{"n":9223372036854775808}]})",
             "lines[0].n: invalid value: integer `9223372036854775808`, expected i64 at line 1 "
             "column 45"},
        Case{R"({"name":"a","lines":[{"n":-0}]})",
             "lines[0].n: invalid type: floating point `-0.0`, expected i64 at line 1 column 28"},
        Case{R"({"name":"a","lines":[{"n":18446744073709551616}]})",
             "lines[0].n: invalid type: floating point `1.8446744073709552e19`, expected i64 at "
             "line 1 column 46"},
        Case{R"({"name":"a","lines":[],"amount":12.5})",
             "amount: invalid type: floating point `12.5`, expected a Decimal type representing a "
             "fixed-point number at line 1 column 36"},
        Case{R"({"name":"a","lines":[],"amount":"15,00"})",
             R"(amount: invalid value: string "15,00", expected a Decimal type representing a )"
             "fixed-point number at line 1 column 39"},
        Case{R"({"name":"a","lines":[],"due":"2024-02-30"})",
             "due: input is out of range at line 1 column 41"},
        Case{
            R"({"name":"a","lines":[],"due":5})",
            "due: invalid type: integer `5`, expected a formatted date string at line 1 column 30"},
        // Enumerations.
        Case{R"({"mode": "Fixed"})",
             "mode: unknown variant `Fixed`, expected `fixed` or `percentage` at line 1 column 16"},
        Case{R"({"colour":""})",
             "colour: unknown variant ``, expected one of `red`, `green`, `blue` at line 1 column "
             "12"},
        Case{R"({"mode":null})", "mode: expected value at line 1 column 9", Syntax},
        Case{R"({"mode":1})", "mode: expected value at line 1 column 9", Syntax},
        Case{R"({"mode":{"fixed":1}})",
             "mode.fixed: invalid type: integer `1`, expected unit at line 1 column 18"},
        Case{R"({"mode":{"fixed":nul}})", "mode.fixed: expected ident at line 1 column 21", Syntax},
        Case{R"({"mode":{"fixed":null,"percentage":null}})",
             "mode: expected value at line 1 column 21", Syntax},
        Case{R"({"mode":{}})", "mode: expected value at line 1 column 10", Syntax},
        Case{R"({"mode":{1:null}})", "mode: key must be a string at line 1 column 10", Syntax},
        Case{R"({"mode":{"fixed" null}})", "mode: expected `:` at line 1 column 18", Syntax},
        Case{R"({"mode":{"bogus":null}})",
             "mode: unknown variant `bogus`, expected `fixed` or `percentage` at line 1 column 16"},
        // Array form.
        Case{"[]", "invalid length 1, expected struct Sample with 11 elements at line 1 column 2"},
        Case{R"(["c","n","fixed"])",
             "invalid length 3, expected struct Sample with 11 elements at line 1 column 17"},
        Case{R"(["c","n","fixed",null,1,true,"1.5",null,[],null,"red",1])",
             "trailing characters at line 1 column 55", Syntax},
        Case{R"(["c","n","fixed",null,1,true,"1.5",null,[],null,"red",])",
             "trailing comma at line 1 column 55", Syntax},
        Case{R"(["c",5])", "[1]: invalid type: integer `5`, expected a string at line 1 column 6"},
        Case{R"(["c","n",])", "[2]: trailing comma at line 1 column 10", Syntax}));

// A member's key joins the path only when the member's value fails; what
// fails before the value starts (the colon, the end of the text where the
// colon is due) belongs to the enclosing value. A separator failure before
// element i is placed at position i.
INSTANTIATE_TEST_SUITE_P(
    Paths, SampleDecoding,
    ::testing::Values(
        Case{R"({"name" "a"})", "expected `:` at line 1 column 9", Syntax},
        Case{R"({"name")", "EOF while parsing an object at line 1 column 7", Syntax},
        Case{R"({"unknown" 1})", "expected `:` at line 1 column 12", Syntax},
        Case{R"({"unknown")", "EOF while parsing an object at line 1 column 10", Syntax},
        Case{R"({"unknown":[1 2]})", "unknown: expected `,` or `]` at line 1 column 15", Syntax},
        Case{R"({"name":"a","lines":[],"extra":{"k" 1}})",
             "extra: expected `:` at line 1 column 37", Syntax},
        Case{R"({"name":"a","lines":[],"extra":{"k")",
             "extra: EOF while parsing an object at line 1 column 35", Syntax},
        Case{R"({"name":"a","lines":[],"extra":{"k":[1 2]}})",
             "extra.k[1]: expected `,` or `]` at line 1 column 40", Syntax},
        Case{R"({"name":"a","lines":[],"extra":[1,]})",
             "extra[1]: trailing comma at line 1 column 35", Syntax},
        Case{R"({"name":"a","lines":[{"n" 1}]})", "lines[0]: expected `:` at line 1 column 27",
             Syntax},
        Case{R"({"name":"a","lines":[{"n":1} {"n":2}]})",
             "lines[1]: expected `,` or `]` at line 1 column 30", Syntax},
        Case{R"({"mode":{"fixed")", "mode: EOF while parsing an object at line 1 column 16",
             Syntax},
        Case{R"({"mode":{"fixed":)", "mode.fixed: EOF while parsing a value at line 1 column 17",
             Syntax},
        Case{R"(["c" "n"])", "[1]: expected `,` or `]` at line 1 column 6", Syntax},
        Case{R"({"name":"\u12"})", "name: invalid escape at line 1 column 14", Syntax},
        // Control characters in a quoted text are escaped, C1 included.
        Case{R"({"name":"a","lines":[],"active":"\u0085\u009f\u00a0\u0001"})",
             R"(active: invalid type: string "\u{85}\u{9f})"
             "\u00a0"
             R"(\u{1}", expected a boolean at line 1 column 58)"}));

TEST(LoginForm, AnEscapeFailsOnTheByteThatBreaksIt) {
  const auto decoded = decode<LoginBody>(R"({"username":"\u12"})");
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().text(), "username: invalid escape at line 1 column 18");
}

TEST(RecordDecoding, FillsDefaultsAndNonesInBothForms) {
  const auto from_object = decode<Sample>(R"({"name":"n","lines":[{"n":-1}]})");
  ASSERT_TRUE(from_object.has_value());
  EXPECT_EQ(from_object->company_id, "");
  EXPECT_EQ(from_object->mode, Mode::Fixed);
  EXPECT_FALSE(from_object->note.has_value());
  EXPECT_FALSE(from_object->level.has_value());
  EXPECT_TRUE(from_object->active);
  EXPECT_TRUE(from_object->amount.is_zero());
  EXPECT_TRUE(from_object->extra.is_null());
  // Stops the test before `lines[0]` could index an empty vector.
  ASSERT_EQ(from_object->lines.size(), 1u);
  EXPECT_EQ(from_object->lines[0].n, -1);
  // This is the default from `Record<Line>`; the member's own initial value is empty.
  EXPECT_EQ(from_object->lines[0].text, "none");

  // Uses the other accepted spellings: the mode as an object, the amount with an exponent, the
  // date with spaces and single digits, and a `Line` as an array inside the array. The two
  // literals join into one text.
  const auto from_array = decode<Sample>(R"(["c","n",{"percentage":null},"x",7,false,"1.5e2",)"
                                         R"(" 2024-3-5 ",[[2,"t"]],{"b":[1],"a":2},"blue"])");
  ASSERT_TRUE(from_array.has_value()) << from_array.error().text();
  EXPECT_EQ(from_array->mode, Mode::Percentage);
  EXPECT_EQ(from_array->note, "x");
  EXPECT_EQ(from_array->level, 7);
  EXPECT_FALSE(from_array->active);
  EXPECT_EQ(from_array->amount.to_string(), "150");
  EXPECT_EQ(from_array->due->to_string(), "2024-03-05");
  EXPECT_EQ(from_array->lines[0].text, "t");
  // The input has `b` before `a`; writing sorts the keys.
  EXPECT_EQ(to_text(from_array->extra), R"({"a":2,"b":[1]})");
  EXPECT_EQ(from_array->colour, Colour::Blue);
}

TEST(RecordDecoding, LengthTextsAndWholeValueFailures) {
  // `message()` leaves out the path and the position, so these checks do not depend on columns.
  EXPECT_EQ(decode<LoginBody>("[]").error().message(),
            "invalid length 0, expected struct LoginBody with 2 elements");
  EXPECT_EQ(decode<LoginBody>(R"(["u"])").error().message(),
            "invalid length 1, expected struct LoginBody with 2 elements");
  // A surplus element is refused as trailing characters, not as a wrong length.
  EXPECT_EQ(decode<LoginBody>(R"(["u","p","x"])").error().message(), "trailing characters");
  EXPECT_EQ(decode<LoginBody>("true").error().message(),
            "invalid type: boolean `true`, expected struct LoginBody");
  EXPECT_EQ(decode<LoginBody>(R"({"password":"p"})").error().message(), "missing field `username`");
  // Only the first complete value is read.
  EXPECT_TRUE(decode<LoginBody>(R"({"username":"u","password":"p"}{"x")").has_value());
  // The object is complete, so only the x after it can make this fail.
  EXPECT_FALSE(decode<LoginBody>(R"({"username":"u","password":"p"} x)", EndMode::OnlyWhiteSpace)
                   .has_value());
}

TEST(RecordDecoding, NestingAllowanceCountsRecordsListsAndValues) {
  // 126 arrays inside the record and its `extra` make 127 levels: read.
  const auto at_limit =
      R"({"name":"a","lines":[],"extra":)" + std::string(126, '[') + std::string(126, ']') + "}";
  EXPECT_TRUE(decode<Sample>(at_limit).has_value());
  // One array more than above: the record is level 1 and the innermost array level 128, which is
  // refused.
  const auto over =
      R"({"name":"a","lines":[],"extra":)" + std::string(127, '[') + std::string(127, ']') + "}";
  const auto refused = decode<Sample>(over);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "recursion limit exceeded");
  EXPECT_TRUE(refused.error().is_syntax());
}

TEST(RecordDecoding, IgnoredValuesAreSkippedWithoutLimit) {
  // Two MiB of "[" inside an ignored key: no crash, no level counting, and
  // the failure is the missing bracket at the end of the text.
  const std::string deep(2 * 1024 * 1024, '[');
  // A skip that called itself once per level would need over two million stack frames here, so the
  // skip must not recurse.
  const auto refused = decode<Sample>(R"({"ignored":)" + deep);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "EOF while parsing a list");
  // Skipped levels leave no indexes in the path; it stops at the ignored key.
  EXPECT_EQ(refused.error().path_text(), "ignored");
  // The keys after the brackets are the required ones, so success shows that the skip ends at the
  // matching bracket and decoding carries on from there.
  const std::string balanced = R"({"ignored":)" + std::string(100000, '[') +
                               std::string(100000, ']') + R"(,"name":"a","lines":[]})";
  EXPECT_TRUE(decode<Sample>(balanced).has_value());
}

TEST(RecordWriting, WritesEveryFieldWithKeysSorted) {
  Sample sample;
  sample.name = "n";
  // Dereferenced without a check, so the literal must stay a valid decimal. Its trailing zero
  // survives writing, as the expected text shows.
  sample.amount = *core::Decimal::parse("12.50");
  sample.lines = {{1, "t"}};
  // Keys come out sorted, not in the order of `fields`. Empty optionals and the null `extra` are
  // written as null, not left out.
  EXPECT_EQ(to_json(sample),
            R"({"active":true,"amount":"12.50","colour":"red","company_id":"","due":null,)"
            R"("extra":null,"level":null,"lines":[{"n":1,"text":"t"}],"mode":"fixed",)"
            R"("name":"n","note":null})");
  const auto back = decode<Sample>(to_json(sample));
  ASSERT_TRUE(back.has_value());
  // `Sample` defines no equality operator, so the round trip is compared as text. It also shows
  // that the nulls written for `due`, `level` and `note` are accepted on the way back.
  EXPECT_EQ(to_json(*back), to_json(sample));
}

TEST(DateParsing, FollowsTheDateParsersRules) {
  struct DateCase {
    std::string text;
    std::string result;  // the date, or the failure text
  };
  // Spaces around the date, missing leading zeros and a plus sign on the year are accepted.
  // `05-03-2024` gets the trailing-input text, not a range failure, which fits reading it as year
  // 05, month 03, day 20 with 24 left over. A date with the right form but no place in the
  // calendar, such as 2024-13-01, is out of range, and so is year 0.
  const DateCase cases[] = {
      {"2024-03-05", "2024-03-05"},
      {"2024-3-5", "2024-03-05"},
      {" 2024-03-05 ", "2024-03-05"},
      {"2024-03-05T00:00:00", "trailing input"},
      {"05-03-2024", "trailing input"},
      {"2024-02-30", "input is out of range"},
      {"2024-13-01", "input is out of range"},
      {"03/05/2024", "input contains invalid characters"},
      {"2024-01", "premature end of input"},
      {"", "premature end of input"},
      {"2024-01-01x", "trailing input"},
      {"+2024-01-01", "2024-01-01"},
      {"0000-01-01", "input is out of range"},
  };
  for (const auto& c : cases) {
    core::Date date;
    // A null return means success with `date` filled in; otherwise the pointer is the failure
    // text, so it must be tested before `date` is used.
    const char* failure = parse_date(c.text, date);
    EXPECT_EQ(failure ? std::string(failure) : date.to_string(), c.result) << c.text;
  }
}

}  // namespace
}  // namespace brevano::json
