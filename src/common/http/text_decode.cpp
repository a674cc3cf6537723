/*
 * Converts reply bytes to UTF-8 in two stages: choosing an encoding, then running ICU over the
 * bytes. decode_text looks for a byte-order mark first, then takes the charset parameter from the
 * content type and maps it through the label table. Every route ends in convert, which installs a
 * callback for bad input, so malformed bytes are replaced and do not stop the conversion. Nothing
 * is shared between calls except constant tables.
 */
#include "src/common/http/text_decode.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <utility>

namespace vimo::http {
namespace {

// Labels and parameter names are compared in this form, so case and surrounding blanks do not
// matter. The lambda takes unsigned char because std::tolower is undefined for negative values,
// which bytes above 0x7F would be where char is signed.
std::string lower_trimmed(std::string_view s) {
  auto is_space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
  };
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  std::string out(s);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// The labels of the encodings that servers plausibly send, by their canonical names.
struct Label {
  std::string_view label;
  std::string_view name;
};
// Labels must be written in lower case here, since the lookup compares them exactly with a
// lower-cased key. A label left out is not an error: decode_text then reads the body as UTF-8.
constexpr Label kLabels[] = {
    {"unicode-1-1-utf-8", "utf-8"},
    {"unicode11utf8", "utf-8"},
    {"unicode20utf8", "utf-8"},
    {"utf-8", "utf-8"},
    {"utf8", "utf-8"},
    {"x-unicode20utf8", "utf-8"},
    {"ansi_x3.4-1968", "windows-1252"},
    {"ascii", "windows-1252"},
    {"cp1252", "windows-1252"},
    {"cp819", "windows-1252"},
    {"csisolatin1", "windows-1252"},
    {"ibm819", "windows-1252"},
    {"iso-8859-1", "windows-1252"},
    {"iso-ir-100", "windows-1252"},
    {"iso8859-1", "windows-1252"},
    {"iso88591", "windows-1252"},
    {"iso_8859-1", "windows-1252"},
    {"iso_8859-1:1987", "windows-1252"},
    {"l1", "windows-1252"},
    {"latin1", "windows-1252"},
    {"us-ascii", "windows-1252"},
    {"windows-1252", "windows-1252"},
    {"x-cp1252", "windows-1252"},
    {"csisolatin2", "iso-8859-2"},
    {"iso-8859-2", "iso-8859-2"},
    {"iso8859-2", "iso-8859-2"},
    {"latin2", "iso-8859-2"},
    {"iso-8859-5", "iso-8859-5"},
    {"cyrillic", "iso-8859-5"},
    {"iso-8859-7", "iso-8859-7"},
    {"greek", "iso-8859-7"},
    {"iso-8859-15", "iso-8859-15"},
    {"latin9", "iso-8859-15"},
    {"l9", "iso-8859-15"},
    {"cp1250", "windows-1250"},
    {"windows-1250", "windows-1250"},
    {"cp1251", "windows-1251"},
    {"windows-1251", "windows-1251"},
    {"koi8-r", "koi8-r"},
    {"koi8", "koi8-r"},
    {"koi8-u", "koi8-u"},
    {"chinese", "gbk"},
    {"csgb2312", "gbk"},
    {"gb2312", "gbk"},
    {"gb_2312-80", "gbk"},
    {"gbk", "gbk"},
    {"iso-ir-58", "gbk"},
    {"x-gbk", "gbk"},
    {"gb18030", "gb18030"},
    {"big5", "big5"},
    {"big5-hkscs", "big5"},
    {"cn-big5", "big5"},
    {"x-x-big5", "big5"},
    {"euc-jp", "euc-jp"},
    {"x-euc-jp", "euc-jp"},
    {"iso-2022-jp", "iso-2022-jp"},
    {"shift_jis", "shift_jis"},
    {"sjis", "shift_jis"},
    {"ms_kanji", "shift_jis"},
    {"windows-31j", "shift_jis"},
    {"x-sjis", "shift_jis"},
    {"euc-kr", "euc-kr"},
    {"ks_c_5601-1987", "euc-kr"},
    {"windows-949", "euc-kr"},
    {"utf-16", "utf-16le"},
    {"utf-16le", "utf-16le"},
    {"ucs-2", "utf-16le"},
    {"unicode", "utf-16le"},
    {"utf-16be", "utf-16be"},
};

// ICU's names where they differ from the canonical ones.
std::string_view icu_name(std::string_view name) {
  // The Windows code pages cover more than the plain standards; windows-949, for instance, has
  // Hangul syllables that EUC-KR lacks.
  if (name == "gbk") return "windows-936";
  if (name == "shift_jis") return "windows-31j";
  if (name == "euc-kr") return "windows-949";
  if (name == "big5") return "windows-950";
  return name;
}

struct SubstituteContext {
  bool single_byte_passthrough;  // windows-1252's five unassigned bytes map to U+0080..
};

// Every invalid or unmapped sequence becomes one U+FFFD (ICU's own substitute is U+001A
// for some single-byte converters).
void substitute(const void* context, UConverterToUnicodeArgs* args, const char* units,
                int32_t length, UConverterCallbackReason reason, UErrorCode* error) {
  // This must come before the context is read. In convert the context is destroyed before the
  // converter, and closing the converter calls back here with UCNV_CLOSE, when the pointer no
  // longer refers to a live object.
  if (reason > UCNV_IRREGULAR) return;  // reset, close, clone
  const auto* ctx = static_cast<const SubstituteContext*>(context);
  *error = U_ZERO_ERROR;
  // The error has been cleared by now, which tells ICU to carry on after the callback. A single
  // unassigned byte then yields the code point of the same number, so 0x81 gives U+0081; other
  // cases fall through to the replacement character.
  if (ctx->single_byte_passthrough && reason == UCNV_UNASSIGNED && length == 1) {
    UChar c = static_cast<unsigned char>(units[0]);
    ucnv_cbToUWriteUChars(args, &c, 1, 0, error);
    return;
  }
  UChar replacement = 0xFFFD;
  ucnv_cbToUWriteUChars(args, &replacement, 1, 0, error);
}

std::string convert(std::string_view bytes, std::string_view encoding) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, decltype(&ucnv_close)> cnv(
      ucnv_open(std::string(icu_name(encoding)).c_str(), &status), &ucnv_close);
  if (U_FAILURE(status)) {
    // ICU functions do nothing when handed a failed status, so it has to be cleared before the
    // second open. If UTF-8 cannot be opened either, the bytes are returned unconverted.
    status = U_ZERO_ERROR;
    cnv.reset(ucnv_open("UTF-8", &status));
    if (U_FAILURE(status)) return std::string(bytes);
  }
  SubstituteContext ctx{encoding == "windows-1252"};
  ucnv_setToUCallBack(cnv.get(), &substitute, &ctx, nullptr, nullptr, &status);
  // The intermediate text is UTF-16, ICU's own string form, and is written out as UTF-8 below.
  icu::UnicodeString text(bytes.data(), static_cast<int32_t>(bytes.size()), cnv.get(), status);
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace

std::optional<std::string> content_type_charset(std::string_view content_type) {
  // `pos` is an offset in the whole value, while `end` counts from just after it. For "text/plain;
  // a=b; charset=latin1", pos is 10 and end is 4, so the next round starts at 10 + 1 + 4 = 15, the
  // second semicolon.
  std::size_t pos = content_type.find(';');
  while (pos != std::string_view::npos) {
    std::string_view rest = content_type.substr(pos + 1);
    std::size_t end = rest.find(';');
    std::string_view param = rest.substr(0, end);
    if (auto eq = param.find('='); eq != std::string_view::npos) {
      if (lower_trimmed(param.substr(0, eq)) == "charset") {
        std::string value = lower_trimmed(param.substr(eq + 1));
        // The size check keeps a lone quote from counting as both the opening and the closing one.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
          value = value.substr(1, value.size() - 2);
        }
        // The first charset parameter wins, even when its value is empty or unknown.
        return value;
      }
    }
    pos = end == std::string_view::npos ? end : pos + 1 + end;
  }
  return std::nullopt;
}

std::optional<std::string_view> resolve_encoding_label(std::string_view label) {
  std::string key = lower_trimmed(label);
  // The returned name points into the constant table, so it stays valid after the call, unlike a
  // view of the local key.
  for (const auto& entry : kLabels) {
    if (entry.label == key) return entry.name;
  }
  return std::nullopt;
}

std::string decode_text(std::string_view bytes, std::optional<std::string_view> content_type) {
  // The mark is cut off before conversion, 3 bytes for UTF-8 and 2 for either UTF-16 order, so it
  // cannot appear as U+FEFF in the text.
  if (bytes.starts_with("\xEF\xBB\xBF")) return convert(bytes.substr(3), "utf-8");
  if (bytes.starts_with("\xFF\xFE")) return convert(bytes.substr(2), "utf-16le");
  if (bytes.starts_with("\xFE\xFF")) return convert(bytes.substr(2), "utf-16be");
  std::string_view encoding = "utf-8";
  if (content_type) {
    if (auto charset = content_type_charset(*content_type)) {
      encoding = resolve_encoding_label(*charset).value_or("utf-8");
    }
  }
  return convert(bytes, encoding);
}

}  // namespace vimo::http
