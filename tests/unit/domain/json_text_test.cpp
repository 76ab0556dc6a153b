/*
 * Compares the project's JSON writers with the library's own dump() and checks a builder that
 * keeps fields in order. The first test collects awkward strings, numbers and nested containers in
 * one array, then writes each element alone and all of them together. The second compares built
 * text with a literal and parses it back.
 */
#include "domain/json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace tavvel {
namespace {

// The text must be byte for byte what the library writes: records written before keep their bytes,
// and peers read what they always read.
TEST(JsonTextTest, CompactAndIndentedTextAreTheLibrarysOwn) {
    Json nested = Json::object();
    nested["empty object"] = Json::object();
    nested["empty array"] = Json::array();
    // The inner Json{{"k", false}} becomes an object, because the library reads a list of pairs
    // that start with a string as one.
    nested["array"] =
        Json::array({1, "two", nullptr, Json::array({Json::object(), Json::array()}), Json{{"k", false}}});
    const std::string strings[] = {
        "",
        "plain",
        "quote \" and backslash \\",
        "controls \b\f\n\r\t \x01 \x1f and delete \x7f",
        std::string("nul \0 inside", 12),
        "中文 名字.jpg and 👤",
        "lone continuation \x80",
        "cut sequence \xe4\xb8",
        "overlong \xc0\xaf and \xe0\x80\xaf",
        "surrogate \xed\xa0\x80",
        "past U+10FFFF \xf4\x90\x80\x80",
        "largest \xf4\x8f\xbf\xbf",
        "lead bytes \xf5 \xff",
    };
    Json values = Json::array();
    // Each string goes in twice, as a plain element and as both key and value, so that escaping is
    // checked for keys too.
    for (const std::string &text : strings) {
        values.push_back(text);
        Json keyed = Json::object();
        keyed[text] = text;
        values.push_back(keyed);
    }
    // The unsigned maximum does not fit a signed 64-bit integer, and NaN has no JSON form, so the
    // library writes null.
    const Json scalars[] = {
        Json(nullptr),
        Json(true),
        Json(false),
        Json(0),
        Json(-1),
        Json(std::numeric_limits<std::int64_t>::min()),
        Json(std::numeric_limits<std::int64_t>::max()),
        Json(std::numeric_limits<std::uint64_t>::max()),
        Json(1.5),
        Json(-0.0),
        Json(1e300),
        Json(0.1),
        Json(std::numeric_limits<double>::quiet_NaN()),
    };
    for (const Json &scalar : scalars) {
        values.push_back(scalar);
    }
    values.push_back(nested);
    Json all = Json::object();
    all["values"] = values;
    all["nested"] = nested;

    Json cases = values;
    cases.push_back(all);
    for (const Json &value : cases) {
        // The replace handler writes U+FFFD for invalid UTF-8, where the default would throw. The
        // failure message escapes non-ASCII characters to make them visible.
        EXPECT_EQ(toCompactJson(value).toStdString(), value.dump(-1, ' ', false, Json::error_handler_t::replace))
            << value.dump(-1, ' ', true, Json::error_handler_t::replace);
        EXPECT_EQ(toIndentedJson(value).toStdString(), value.dump(2, ' ', false, Json::error_handler_t::replace))
            << value.dump(-1, ' ', true, Json::error_handler_t::replace);
    }
}

TEST(JsonTextTest, FieldsKeepTheOrderTheyWereAddedIn) {
    // "b" goes in before "a", so sorted keys would fail the comparison below.
    const Json built = JsonFields(1).add("b", 1).add("a", "x").add("c", Json::array()).take();
    EXPECT_EQ(toCompactJson(built), QByteArray(R"({"b":1,"a":"x","c":[]})"));
    EXPECT_EQ(built, parseJson(toCompactJson(built)));
}

}  // namespace
}  // namespace tavvel
