// Texts of a calculator result: the value text and the number words in English and in
// Chinese (simplified characters, upper-case financial numerals).
//
// All words are built from the value text's decimal digits (the shortest text that reads
// back as the same float), so the words never show binary noise such as the exact
// 99999999999999991611392 behind 1e23. Pure functions; any thread may call them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vimo::extension::calculator {

// The shortest decimal text that reads back as `v`, in positional notation without an
// exponent: "3", "-12.5", "0.30000000000000004", "100000000000000000000000" for 1e23.
// Negative zero is "-0"; the overflow values are "inf" and "-inf"; not-a-number is "NaN".
std::string value_text(double v);

// English cardinal words in lower case: "forty-two", "minus one point five", "one hundred
// one thousand", "infinity", "minus infinity". Scale words run from thousand to decillion;
// larger numbers stack decillions ("one thousand decillion" is 10^36). The digits after
// "point" are read one by one. nullopt for not-a-number, which has no words.
std::optional<std::string> english_number_words(double v);

// Chinese words: 负 before a negative value, digits 零壹贰叁肆伍陆柒捌玖, places 拾佰仟, group
// units 万亿兆京垓秭穰沟涧正载极, the fraction rounded to hundredths (halves away from zero)
// as 角 and 分 with zero places left out. The rounding carries into the integer part, so
// 1.999 is 贰. A value that rounds to zero is 零. nullopt unless -1e52 < v < 1e52.
std::optional<std::string> chinese_number_words(double v);

// Upper-cases the first letter and every letter after a space or hyphen: "Forty-Two".
std::string capitalize_words(std::string_view text);

}  // namespace vimo::extension::calculator
