#include "services/s_util.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <stdexcept>

#include "crypto/base64.h"
#include "crypto/text.h"
#include "engine/log.h"
#include "engine/process_state.h"
#include "services/number_symbols.h"

bool SUtil::IsLog = false;
bool SUtil::s_isCheckDotChar = false;
char16_t SUtil::s_dotChar = u'.';
const std::array<char16_t, 6> SUtil::UnitList = {u'\0', u'K', u'M', u'B', u'T', u'Q'};
// A test binary runs many starts in one process; each begins with the class's state as loaded.
std::array<double, 20> SUtil::tenPowList =
    engine::ResetWithTheProcess(std::array<double, 20>{}, [] {
      IsLog = false;
      s_isCheckDotChar = false;
      s_dotChar = u'.';
      tenPowList = {};
    });

namespace {

constexpr double kTwoPow63 = 9223372036854775808.0;
constexpr double kTwoPow53 = 9007199254740992.0;
// From here on neighbouring doubles are at least 1 apart, so a scaled product has no fraction left
// to truncate.
constexpr double kTwoPow52 = 4503599627370496.0;
// Lifts values that binary rounding left just under a whole number: 0.29 * 100 is
// 28.999999999999996 and becomes 29. From 128 upward it is less than half the spacing of doubles
// and has no effect.
constexpr double kNudge = 1e-14;

// Zero counts as positive, so the nudge has a direction for every finite value and always points
// away from zero.
double SignOf(double value) {
  return value < 0 ? -1.0 : 1.0;
}

// Values at or beyond 2^63 in magnitude do not fit a 64-bit integer.
bool FitsInt64(double value) {
  // The range is lopsided: -2^63 fits and 2^63 does not. Casting a double outside it is undefined,
  // so callers test before they cast.
  return value < kTwoPow63 && value >= -kTwoPow63;
}

std::uint64_t Magnitude(std::int64_t value) {
  // Subtracting in unsigned arithmetic also handles the lowest int64, whose negation would
  // overflow; it gives 9223372036854775808.
  return value < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(value)
                   : static_cast<std::uint64_t>(value);
}

void AppendDigits(std::string& out, std::uint64_t value) {
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

// The digits of |value| truncated to `decimals` decimals, from its exact decimal expansion (a
// double's expansion ends within 1074 decimals), without the separator.
std::string ExactTruncatedDigits(double value, std::size_t decimals) {
  constexpr int kAllDecimals = 1074;
  // Room for the whole digits (309 at most), the point and all decimals.
  char buffer[310 + 1 + kAllDecimals];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                           std::chars_format::fixed, kAllDecimals)
                 .ptr;
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  auto point = text.find('.');
  std::string digits(text.substr(0, point));
  // Taking a prefix of the exact expansion truncates without rounding. 451.1 with 19 decimals
  // gives "451" followed by "1000000000000227373".
  digits.append(text.substr(point + 1, decimals));
  return digits;
}

// The culture's text for NaN or an infinity, or nothing for a finite value.
std::optional<std::string> NonFiniteText(double value, const qm::NumberSymbols& symbols) {
  if (std::isnan(value)) return symbols.nan;
  if (std::isinf(value)) return value < 0 ? symbols.minus + symbols.infinity : symbols.infinity;
  return std::nullopt;
}

bool IsAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// The abbreviation rule over any string of code units.
template <class String>
String Abbreviate(const String& text, char16_t dot, const std::array<char16_t, 6>& units) {
  using Unit = typename String::value_type;
  std::size_t length = text.size();
  if (length < 4) return text;
  // `q` counts full groups of three and `r` the units left over in front. "12345" has q 1 and r 2,
  // so the dot follows the second digit: "12.3K".
  std::size_t q = length / 3;
  std::size_t r = length % 3;
  if (q >= units.size()) {
    // Q stands for 15 dropped digits and no larger unit exists, so all digits before them stay: 19
    // digits leave "9223Q".
    String result = text.substr(0, length - 15);
    result.push_back(static_cast<Unit>(units.back()));
    return result;
  }
  String result;
  result.reserve(5);
  result.push_back(text[0]);
  if (r == 1) result.push_back(static_cast<Unit>(dot));
  result.push_back(text[1]);
  if (r == 2) result.push_back(static_cast<Unit>(dot));
  result.push_back(text[2]);
  // With no remainder the leading group is itself one of the `q` groups, so the unit is one lower:
  // "123456" has q 2 and takes K.
  result.push_back(static_cast<Unit>(r == 0 ? units[q - 1] : units[q]));
  return result;
}

}  // namespace

char16_t SUtil::GetDotChar() {
  if (!s_isCheckDotChar) {
    s_isCheckDotChar = true;
    if (qm::CurrentNumberSymbols().decimal.find(',') != std::string::npos) s_dotChar = u',';
  }
  return s_dotChar;
}

std::string SUtil::ToKMBTUnitStringStr(std::string_view numberStr) {
  char16_t dot = GetDotChar();
  // In ASCII text each byte is one 16-bit unit, so the conversion can be skipped.
  if (IsAscii(numberStr)) return Abbreviate(std::string(numberStr), dot, UnitList);
  // Non-ASCII text (a culture's minus sign, say) is measured in 16-bit units.
  return qm::Utf16ToUtf8(Abbreviate(qm::Utf8ToUtf16(numberStr), dot, UnitList));
}

std::string SUtil::ToKMBTUnitStringL(std::int64_t value) {
  std::string text;
  // The sign goes in before abbreviating and so takes up one of the three leading places: -1234
  // becomes "-1.2K".
  if (value < 0) text = qm::CurrentNumberSymbols().minus;
  AppendDigits(text, Magnitude(value));
  return ToKMBTUnitStringStr(text);
}

std::string SUtil::ToKMBTUnitString(double value) {
  const qm::NumberSymbols& symbols = qm::CurrentNumberSymbols();
  if (auto text = NonFiniteText(value, symbols)) return *text;
  double nudged = value + SignOf(value) * kNudge;
  // The integer cast drops the sign of values that truncate to zero, so -0.5 gives "0".
  if (FitsInt64(nudged)) return ToKMBTUnitStringL(static_cast<std::int64_t>(nudged));
  // So large a double is a whole number: its exact digits.
  std::string text = nudged < 0 ? symbols.minus : std::string();
  // WholeDoubleDigits ignores the sign, which is why the minus was added first.
  text += qm::WholeDoubleDigits(std::floor(nudged));
  return ToKMBTUnitStringStr(text);
}

double SUtil::TenPow(std::int32_t count) {
  if (count < 0 || count >= static_cast<std::int32_t>(tenPowList.size())) {
    throw std::out_of_range("keepCount must be 0 to 19, got " + std::to_string(count));
  }
  auto index = static_cast<std::size_t>(count);
  if (tenPowList[index] == 0) tenPowList[index] = std::pow(10.0, count);
  return tenPowList[index];
}

std::string SUtil::NumberToString(double value, std::int32_t keepCount, bool isTrimZero) {
  // No decimals (count 0) is read as the truncated whole number.
  const double p = TenPow(keepCount);
  const qm::NumberSymbols& symbols = qm::CurrentNumberSymbols();
  if (auto text = NonFiniteText(value, symbols)) return *text;
  const auto decimals = static_cast<std::size_t>(keepCount);
  const double scaled = value * p;
  // The kept digits, the last `decimals` of them after the separator.
  std::string digits;
  bool negative = false;
  // Tested on `value`, since `scaled` may already be infinite; this branch does not use it.
  if (std::fabs(value) >= kTwoPow53) {
    // Already a whole number, and the product might overflow: the digits with zero decimals.
    digits = qm::WholeDoubleDigits(value);
    // The zeros stand for the decimals, so the split below works the same for all three branches.
    digits.append(decimals, '0');
    negative = value < 0;
  } else if (std::fabs(scaled) >= kTwoPow52) {
    // The product has lost digits of the value (whole numbers among them): cut the value's own
    // expansion instead.
    digits = ExactTruncatedDigits(value, decimals);
    negative = value < 0;
  } else {
    // The product is below 2^52 here, so the cast cannot overflow.
    auto t = static_cast<std::int64_t>(SignOf(value) * kNudge + scaled);
    AppendDigits(digits, Magnitude(t));
    // Taken from the truncated number, not from `value`: -0.001 with 2 decimals gives t = 0 and no
    // minus sign. The other branches cannot truncate to zero.
    negative = t < 0;
  }
  // Keeps at least one digit before the separator: 0.05 with 2 decimals has digits "5", padded to
  // "005" and split into "0" and "05".
  if (digits.size() <= decimals) digits.insert(0, decimals + 1 - digits.size(), '0');
  // Both views point into `digits`, which must not change from here on.
  std::string_view whole(digits.data(), digits.size() - decimals);
  std::string_view fraction(digits.data() + whole.size(), decimals);
  if (isTrimZero) {
    while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
  }
  std::string text;
  text.reserve(digits.size() + 4);
  if (negative) text += symbols.minus;
  text.append(whole);
  // Also true for keepCount 0 and when trimming removed every zero, so no bare separator is
  // written.
  if (!fraction.empty()) {
    text += symbols.decimal;
    text.append(fraction);
  }
  return text;
}

std::string SUtil::ToThousandsTagStringL(std::int64_t value) {
  if (value == 0) return "0";
  const qm::NumberSymbols& symbols = qm::CurrentNumberSymbols();
  char buffer[24];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, Magnitude(value)).ptr;
  std::string text;
  text.reserve(32);
  if (value < 0) text += symbols.minus;
  qm::AppendGroupedDigits(text, std::string_view(buffer, static_cast<std::size_t>(end - buffer)),
                          symbols);
  return text;
}

std::string SUtil::ToThousandsTagString(double value) {
  const qm::NumberSymbols& symbols = qm::CurrentNumberSymbols();
  if (auto text = NonFiniteText(value, symbols)) return *text;
  double nudged = value + SignOf(value) * kNudge;
  if (FitsInt64(nudged)) return ToThousandsTagStringL(static_cast<std::int64_t>(nudged));
  std::string text = nudged < 0 ? symbols.minus : std::string();
  qm::AppendGroupedDigits(text, qm::WholeDoubleDigits(std::floor(nudged)), symbols);
  return text;
}

std::int64_t SUtil::localTimeStamp() {
  using namespace std::chrono;
  // No time zone is applied, whatever the name suggests: this counts from the Unix epoch in UTC.
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::int64_t SUtil::localTimeStampMill() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string SUtil::ToBase64String(std::string_view value) {
  return qm::Base64Encode(
      std::span(reinterpret_cast<const std::uint8_t*>(value.data()), value.size()));
}

std::optional<std::vector<std::uint8_t>> SUtil::FromBase64String(std::string_view value) {
  std::string compact;
  compact.reserve(value.size());
  for (char c : value) {
    // Only these four characters are skipped; anything else outside the alphabet reaches the
    // decoder.
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') compact += c;
  }
  try {
    return qm::Base64Decode(compact);
  } catch (const qm::FormatError& error) {
    engine::Log::Error(std::string("FromBase64String: ") + error.what());
    return std::nullopt;
  }
}

// Without this overload a literal nullptr would select the string_view constructor that reads a C
// string from the pointer.
std::optional<std::vector<std::uint8_t>> SUtil::FromBase64String(std::nullptr_t) {
  engine::Log::Error("FromBase64String: no text to decode");
  return std::nullopt;
}

bool SUtil::CheckObj(const engine::Handle<engine::Object>& obj) {
  return static_cast<bool>(obj);
}
