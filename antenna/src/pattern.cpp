// Radiation patterns: reading pattern files and parametric descriptions, and reading a
// pattern toward a direction.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "vtprop/antenna.hpp"

namespace vtprop::antenna {

namespace {

// Turns a pattern file or a one-line description into a Pattern, then evaluates it toward a
// direction. Parsing goes from parse to omni, sector or from_file; a file's text passes through
// from_file_text to FileReader, which fills the two cuts, the gain and the keywords in a single
// pass over the lines. Bad input ends in a PatternError, so a Pattern is returned only after its
// checks have passed. Evaluation starts in toward, which rotates the direction into the antenna's
// own axes, asks horizontal_db and vertical_db for the two attenuations, caps their sum and
// subtracts it from the gain.
constexpr double kDegree = std::numbers::pi / 180.0;
constexpr double kDipoleGainDbi = 2.15;  // dBd = dBi - 2.15
// Gains and attenuations beyond this are no antenna's.
constexpr double kLargestDb = 1000.0;
// 64 shifted left by 20 bits is 67108864 bytes; from_file compares the size with it before
// allocating a buffer.
constexpr std::uintmax_t kMaxFileBytes = std::uintmax_t{64} << 20;

// An angle reduced to [0, 360).
double wrapped(double angle_deg) {
  // fmod keeps the sign of its first argument: -30 stays -30 here and becomes 330 on the next
  // line.
  double a = std::fmod(angle_deg, 360.0);
  if (a < 0.0) a += 360.0;
  // Adding 360 to a tiny negative remainder such as -1e-20 rounds to exactly 360; returning 0 then
  // keeps the range half-open, as the search in Cut::at expects.
  return a >= 360.0 ? 0.0 : a;
}

// An angle reduced to (-180, 180].
double centred(double angle_deg) {
  const double a = wrapped(angle_deg);
  // 180 itself stays positive, while 270 becomes -90.
  return a > 180.0 ? a - 360.0 : a;
}

std::string upper(std::string_view text) {
  std::string out(text);
  // toupper is undefined for negative values other than EOF, so a byte above 127 must pass through
  // unsigned char first.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// The line feed is not in this set; for file text it never arrives here, because Lines has already
// cut the text at line ends.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// The result is a view into the caller's text, so it must not outlive that text.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// Text quoted in a message: at most 40 characters, nothing unprintable.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (std::size_t k = 0; k < text.size() && k < 40; ++k) {
    const auto c = static_cast<unsigned char>(text[k]);
    // The replacement works byte by byte, so a UTF-8 letter of two bytes shows as two question
    // marks, and a line break cannot split the one-line message.
    out += c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '?';
  }
  if (text.size() > 40) out += "...";
  return out + "\"";
}

// A finite decimal number and nothing else.
std::optional<double> number(std::string_view text) {
  text = trimmed(text);
  // from_chars accepts a minus sign but no plus sign, so a leading plus is removed here.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0.0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end pointer must reach the end of the text, which refuses "12abc". The finite check is
  // needed because from_chars also reads "inf" and "nan".
  if (ec != std::errc() || end != text.data() + text.size() || text.empty() ||
      !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// The whitespace-separated words of a line.
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t k = 0;
  while (k < line.size()) {
    while (k < line.size() && is_blank(line[k])) ++k;
    const std::size_t start = k;
    while (k < line.size() && !is_blank(line[k])) ++k;
    // The words are views into the line, not copies. A line of blanks gives an empty vector, which
    // callers use to skip it.
    if (k > start) out.push_back(line.substr(start, k - start));
  }
  return out;
}

// The first character must be a letter, so a surplus point line such as "359 20.1" after a
// finished section is refused as a missing keyword rather than stored as one.
bool is_keyword(std::string_view word) {
  if (word.empty() || !std::isalpha(static_cast<unsigned char>(word.front()))) return false;
  return std::all_of(word.begin(), word.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
  });
}

// The lines of a file's text, each with its number; "\n", "\r\n" and a lone "\r" end a line.
class Lines {
 public:
  explicit Lines(std::string_view text) : text_(text) {}
  bool next(std::string_view& line) {
    // A line break at the very end of the text does not produce a further empty line.
    if (at_ >= text_.size()) return false;
    const std::size_t end = text_.find_first_of("\r\n", at_);
    const std::size_t stop = end == std::string_view::npos ? text_.size() : end;
    line = text_.substr(at_, stop - at_);
    at_ = stop;
    if (at_ < text_.size() && text_[at_] == '\r') ++at_;
    // Takes the line feed only as the line's own end or as the second half of "\r\n". For "a\n\nb"
    // the first call stops after one line feed, so the empty line is still delivered and counted.
    if (at_ < text_.size() && text_[at_] == '\n' && (at_ == stop || text_[stop] == '\r')) ++at_;
    ++number_;
    return true;
  }
  std::size_t number() const { return number_; }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
  std::size_t number_ = 0;
};

// Parser for one file text, used once: read handles the keywords and hands each section to
// read_cut. Both draw from the same lines_, so read resumes right after the last point and line
// numbers stay correct.
class FileReader {
 public:
  FileReader(std::string_view text, const std::string& source) : lines_(text), source_(source) {}

  // Never returns, which is why callers can dereference an optional straight after the check that
  // calls it.
  [[noreturn]] void fail(std::size_t line, const std::string& reason) const {
    throw PatternError(source_ + ": line " + std::to_string(line) + ": " + reason);
  }

  // Reads the section's n points after its heading.
  void read_cut(std::string_view heading, std::string_view count_text, std::size_t heading_line,
                Cut& cut) {
    const std::string name = upper(heading);
    if (!cut.angle_deg.empty() || seen_[name == "HORIZONTAL" ? 0 : 1]) {
      fail(heading_line, "a second " + name + " section");
    }
    seen_[name == "HORIZONTAL" ? 0 : 1] = true;
    const auto count = number(count_text);
    // The range is checked before the conversion to an integer, and the upper limit also bounds
    // the memory reserved below.
    if (!count || *count < 1 || *count != std::floor(*count) || *count > 1e6) {
      fail(heading_line, name + " takes the number of its points, a whole number from 1 to "
                                "1000000, not " + quoted(count_text));
    }
    const auto n = static_cast<std::size_t>(*count);
    cut.angle_deg.reserve(n);
    cut.attenuation_db.reserve(n);
    std::string_view line;
    // Only stored points count toward n; blank lines between them are skipped.
    while (cut.angle_deg.size() < n) {
      if (!lines_.next(line)) {
        fail(lines_.number(), "the file ends after " + std::to_string(cut.angle_deg.size()) +
                                  " of the " + std::to_string(n) + " points of " + name);
      }
      const auto parts = words(line);
      if (parts.empty()) continue;
      if (parts.size() != 2) {
        fail(lines_.number(), "a point of " + name + " is \"angle attenuation\", not " + quoted(trimmed(line)));
      }
      const auto angle = number(parts[0]);
      const auto attenuation = number(parts[1]);
      if (!angle) fail(lines_.number(), "not a number: " + quoted(parts[0]));
      if (!attenuation) fail(lines_.number(), "not a number: " + quoted(parts[1]));
      // 360 is refused because it is the same direction as 0; having both would leave a
      // wrap-around segment of zero length in Cut::at.
      if (!(*angle >= 0.0 && *angle < 360.0)) {
        fail(lines_.number(), "the angle " + std::string(parts[0]) + " is outside [0, 360)");
      }
      if (!(std::fabs(*attenuation) <= kLargestDb)) {
        fail(lines_.number(), "the attenuation " + std::string(parts[1]) + " dB is outside -1000 to 1000");
      }
      // Cut::at depends on this strict order: its binary search needs sorted angles, and equal
      // neighbours would make it divide by zero.
      if (!cut.angle_deg.empty() && !(*angle > cut.angle_deg.back())) {
        fail(lines_.number(), "the angle " + std::string(parts[0]) +
                                  " does not follow the one before it in increasing order");
      }
      cut.angle_deg.push_back(*angle);
      cut.attenuation_db.push_back(*attenuation);
    }
  }

  // Accepts keywords and sections in any order and checks only at the end that both cuts and a
  // gain were present. The outputs are filled along the way, so after an exception they may be
  // partly written.
  void read(std::string& name, double& gain_dbi, std::map<std::string, std::string>& keywords,
            Cut& horizontal, Cut& vertical) {
    std::optional<double> gain;
    std::string_view line;
    while (lines_.next(line)) {
      const std::size_t at = lines_.number();
      const auto parts = words(line);
      if (parts.empty()) continue;
      if (!is_keyword(parts[0])) {
        fail(at, "a keyword (NAME, GAIN, HORIZONTAL, ...) expected, not " + quoted(parts[0]));
      }
      const std::string keyword = upper(parts[0]);
      // Cut from the line rather than joined from the words, so the spacing inside a value is
      // kept.
      const std::string_view value = trimmed(trimmed(line).substr(parts[0].size()));
      if (keyword == "HORIZONTAL" || keyword == "VERTICAL") {
        if (parts.size() != 2) fail(at, keyword + " takes the number of its points");
        read_cut(parts[0], parts[1], at, keyword == "HORIZONTAL" ? horizontal : vertical);
        continue;
      }
      if (keyword == "GAIN") {
        if (gain) fail(at, "a second GAIN");
        if (parts.size() < 2 || parts.size() > 3) fail(at, "GAIN takes a number and dBi or dBd");
        std::string_view figure = parts[1];
        std::string unit = parts.size() == 3 ? upper(parts[2]) : "";
        // "15dBi" written without a space.
        for (const char* suffix : {"DBI", "DBD"}) {
          const std::string tail = upper(figure.substr(figure.size() > 3 ? figure.size() - 3 : 0));
          // For "15dBi" the tail is "DBI", so the unit becomes DBI and the figure "15". A unit
          // given as a separate word disables this, and the length test leaves at least one
          // character for the number.
          if (unit.empty() && figure.size() > 3 && tail == suffix) {
            unit = suffix;
            figure.remove_suffix(3);
          }
        }
        const auto g = number(figure);
        if (!g) fail(at, "not a number: " + quoted(figure));
        if (!(std::fabs(*g) <= kLargestDb)) fail(at, "a GAIN outside -1000 to 1000");
        if (unit == "DBI") {
          gain = *g;
        } else if (unit == "DBD" || unit.empty()) {
          // 15 dBd, or a plain 15, is stored as 17.15 dBi.
          gain = *g + kDipoleGainDbi;
        } else {
          fail(at, "the unit of GAIN is dBi or dBd, not " + quoted(parts[2]));
        }
        keywords[keyword] = std::string(value);
        continue;
      }
      // There is no continue here, so NAME also lands in the keyword map; if it is repeated, the
      // last one wins in both places.
      if (keyword == "NAME") name = std::string(value);
      // A non-empty value has been trimmed, so it holds at least one word and index 0 exists.
      if (keyword == "FREQUENCY" && !value.empty() && !number(words(value)[0])) {
        fail(at, "not a number: " + quoted(words(value)[0]));
      }
      // The words ELECTRICAL and MECHANICAL are accepted in place of a number; the value is only
      // kept as text and does not shift the vertical cut.
      if (keyword == "TILT" && !value.empty() && !number(words(value)[0]) &&
          upper(words(value)[0]) != "ELECTRICAL" && upper(words(value)[0]) != "MECHANICAL") {
        fail(at, "not a number: " + quoted(words(value)[0]));
      }
      keywords[keyword] = std::string(value);
    }
    const std::size_t end = lines_.number();
    if (!seen_[0]) fail(end, "the file has no HORIZONTAL section");
    if (!seen_[1]) fail(end, "the file has no VERTICAL section");
    if (!gain) fail(end, "the file has no GAIN");
    gain_dbi = *gain;
  }

 private:
  Lines lines_;
  // Held by reference, so the source string must outlive the reader; from_file_text uses the
  // reader as a temporary within one statement.
  const std::string& source_;
  // Index 0 is HORIZONTAL, index 1 VERTICAL.
  bool seen_[2] = {false, false};
};

// Starts from 0, so the result is never negative, even for a cut whose values all are.
double largest(const Cut& cut) {
  double out = 0.0;
  for (const double a : cut.attenuation_db) out = std::max(out, a);
  return out;
}

[[noreturn]] void refuse(std::string_view description, const std::string& reason) {
  throw PatternError(std::string(description) + ": " + reason);
}

// "key=value,key=value" into numbers, each key once.
std::map<std::string, double> parameters(std::string_view description, std::string_view list) {
  std::map<std::string, double> out;
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    // Without a comma, find gives npos and substr takes the whole remaining list.
    const std::string_view item = trimmed(list.substr(0, comma));
    // A comma at the very end leaves an empty list and ends the loop, so "a=1," is accepted,
    // whereas the empty item in "a=1,,b=2" is refused.
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    const std::size_t equals = item.find('=');
    if (equals == std::string_view::npos) refuse(description, quoted(item) + " is not key=value");
    const std::string key(trimmed(item.substr(0, equals)));
    const auto value = number(item.substr(equals + 1));
    if (!value) refuse(description, key + ": not a number: " + quoted(item.substr(equals + 1)));
    // emplace leaves an existing entry alone and reports false, which is how a repeated key is
    // noticed.
    if (!out.emplace(key, *value).second) refuse(description, key + " is given twice");
  }
  return out;
}

// Removes the key it returns, so that whatever remains after all the takes is unknown to the
// caller. An empty fallback marks the key as required.
double take(std::map<std::string, double>& values, const std::string& key,
            std::string_view description, std::optional<double> fallback) {
  const auto found = values.find(key);
  if (found == values.end()) {
    if (!fallback) refuse(description, key + " is required");
    return *fallback;
  }
  const double value = found->second;
  values.erase(found);
  return value;
}

// Must run after the last take. The map is sorted, so the first leftover key in alphabetical order
// is the one named.
void no_others(const std::map<std::string, double>& values, std::string_view description,
               const char* known) {
  if (!values.empty()) {
    refuse(description, "unknown parameter " + values.begin()->first + "; the parameters are " + known);
  }
}

}  // namespace

// Finds the two points around the angle and interpolates between them. With 2 dB at 10 and 4 dB at
// 350, angle 0 lies before the first point: the segment runs from 350 to 370, the angle is read as
// 360, and the result is 3 dB.
double Cut::at(double angle) const {
  const std::size_t n = angle_deg.size();
  if (n == 0) return 0.0;
  if (n == 1) return attenuation_db[0];
  const double a = wrapped(angle);
  // The first point at or beyond the angle; before the first and after the last, the
  // segment wrapping from the last point to the first one plus 360.
  const auto upper_at = std::lower_bound(angle_deg.begin(), angle_deg.end(), a);
  const auto j = static_cast<std::size_t>(upper_at - angle_deg.begin());
  if (j < n && angle_deg[j] == a) return attenuation_db[j];
  double a0, a1, v0, v1;
  if (j == 0 || j == n) {
    a0 = angle_deg[n - 1];
    v0 = attenuation_db[n - 1];
    a1 = angle_deg[0] + 360.0;
    v1 = attenuation_db[0];
  } else {
    a0 = angle_deg[j - 1];
    v0 = attenuation_db[j - 1];
    a1 = angle_deg[j];
    v1 = attenuation_db[j];
  }
  // Only an angle before the first point needs the extra turn; one past the last point already
  // lies above a0.
  const double x = j == 0 ? a + 360.0 : a;
  return v0 + (v1 - v0) * (x - a0) / (a1 - a0);
}

// The member initialisers describe the omni pattern: zero gain, zero cap and no cuts.
Pattern::Pattern() = default;

Pattern Pattern::omni(double gain_dbi) {
  if (!std::isfinite(gain_dbi)) throw PatternError("omni: gain_dbi is not a finite number");
  Pattern p;
  p.gain_dbi_ = gain_dbi;
  return p;
}

// The range tests are written so that NaN fails them, since comparisons with NaN are false. The
// explicit finite checks cover the values that have no upper limit of their own.
Pattern Pattern::sector(const Sector& s) {
  const auto require = [](bool ok, const std::string& reason) {
    // parse removes exactly this "sector: " prefix by its length, so the two must change together.
    if (!ok) throw PatternError("sector: " + reason);
  };
  require(std::isfinite(s.gain_dbi), "gain_dbi is not a finite number");
  require(s.h_beamwidth_deg > 0.0 && s.h_beamwidth_deg <= 360.0,
          "h_beamwidth_deg must be above 0 and at most 360");
  require(s.v_beamwidth_deg > 0.0 && s.v_beamwidth_deg <= 180.0,
          "v_beamwidth_deg must be above 0 and at most 180");
  require(s.front_to_back_db >= 0.0 && std::isfinite(s.front_to_back_db),
          "front_to_back_db must be a finite number of at least 0");
  require(s.side_lobe_level_db >= 0.0 && std::isfinite(s.side_lobe_level_db),
          "side_lobe_level_db must be a finite number of at least 0");
  require(s.side_lobe_level_db <= s.front_to_back_db,
          "side_lobe_level_db must not be above front_to_back_db");
  require(s.electrical_tilt_deg >= -90.0 && s.electrical_tilt_deg <= 90.0,
          "electrical_tilt_deg must be from -90 to 90");
  Pattern p;
  p.kind_ = Kind::sector;
  p.gain_dbi_ = s.gain_dbi;
  p.cap_db_ = s.front_to_back_db;
  p.sector_ = s;
  p.name_ = "sector";
  return p;
}

Pattern Pattern::from_file_text(std::string_view text, const std::string& source) {
  Pattern p;
  p.kind_ = Kind::file;
  // Clears the default "omni", so that an empty name after reading means the file gave none and
  // its file name is used instead.
  p.name_.clear();
  FileReader(text, source).read(p.name_, p.gain_dbi_, p.keywords_, p.horizontal_, p.vertical_);
  if (p.name_.empty()) p.name_ = std::filesystem::path(source).filename().string();
  p.cap_db_ = std::max(largest(p.horizontal_), largest(p.vertical_));
  return p;
}

Pattern Pattern::from_file(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) throw PatternError(path + ": cannot read: " + ec.message());
  if (size > kMaxFileBytes) throw PatternError(path + ": line 1: more than 64 MiB, not a pattern file");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw PatternError(path + ": cannot open");
  std::string text(static_cast<std::size_t>(size), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // Keeps only the bytes actually read; if the file became shorter after its size was taken, no
  // zero bytes are left at the end.
  text.resize(static_cast<std::size_t>(in.gcount()));
  return from_file_text(text, path);
}

Pattern Pattern::parse(std::string_view description, const std::string& base_directory) {
  const std::string_view text = trimmed(description);
  const std::size_t colon = text.find(':');
  // The whole part before the colon must match, so "omni.txt" is taken as a file path. The head
  // ignores case, but the parameter keys do not.
  const std::string head = upper(text.substr(0, colon));
  const std::string_view rest = colon == std::string_view::npos ? std::string_view{} : text.substr(colon + 1);
  if (head == "OMNI") {
    auto values = parameters(text, rest);
    const double gain = take(values, "gain_dbi", text, 0.0);
    no_others(values, text, "gain_dbi");
    Pattern p = omni(gain);
    p.name_ = std::string(text);
    return p;
  }
  if (head == "SECTOR") {
    auto values = parameters(text, rest);
    Sector s;
    s.gain_dbi = take(values, "gain_dbi", text, std::nullopt);
    s.h_beamwidth_deg = take(values, "h_beamwidth_deg", text, std::nullopt);
    s.v_beamwidth_deg = take(values, "v_beamwidth_deg", text, std::nullopt);
    // The fallback is the field's own initial value, so the defaults are defined only in the
    // Sector struct.
    s.front_to_back_db = take(values, "front_to_back_db", text, s.front_to_back_db);
    s.side_lobe_level_db = take(values, "side_lobe_level_db", text, s.side_lobe_level_db);
    s.electrical_tilt_deg = take(values, "electrical_tilt_deg", text, s.electrical_tilt_deg);
    no_others(values, text,
              "gain_dbi, h_beamwidth_deg, v_beamwidth_deg, front_to_back_db, "
              "side_lobe_level_db and electrical_tilt_deg");
    Pattern p;
    try {
      p = sector(s);
    } catch (const PatternError& e) {
      // Replaces the generic prefix with the description as given, so the message matches the
      // other errors of parse.
      refuse(text, std::string(e.what()).substr(std::string_view("sector: ").size()));
    }
    p.name_ = std::string(text);
    return p;
  }
  if (text.empty()) throw PatternError("an antenna is omni, sector:... or a pattern file; none given");
  const std::filesystem::path path(text);
  if (path.is_absolute() || base_directory.empty()) return from_file(path.string());
  return from_file((std::filesystem::path(base_directory) / path).string());
}

double Pattern::horizontal_db(double phi_deg) const {
  switch (kind_) {
    case Kind::omni:
      return 0.0;
    case Kind::sector: {
      // At half the beamwidth, 32.5 degrees for a width of 65, x is 0.5 and the attenuation is 12
      // * 0.25 = 3 dB. Squaring makes left and right equal.
      const double x = centred(phi_deg) / sector_.h_beamwidth_deg;
      return std::min(12.0 * x * x, sector_.front_to_back_db);
    }
    case Kind::file:
      return horizontal_.at(phi_deg);
  }
  return 0.0;
}

double Pattern::vertical_db(double theta_deg) const {
  switch (kind_) {
    case Kind::omni:
      return 0.0;
    case Kind::sector: {
      // Centring comes before the tilt is subtracted, so 355 counts as -5. With a tilt of 5 and a
      // beamwidth of 10, x is -1 and the attenuation 12 dB, if the side-lobe limit allows it.
      const double x = (centred(theta_deg) - sector_.electrical_tilt_deg) / sector_.v_beamwidth_deg;
      return std::min(12.0 * x * x, sector_.side_lobe_level_db);
    }
    case Kind::file:
      return vertical_.at(theta_deg);
  }
  return 0.0;
}

// Rotates the direction by the mechanical tilt before reading the cuts. With the other end
// straight ahead on the horizon and a tilt of 5, it appears 5 degrees above the tilted plane, so
// the vertical cut is read at -5.
Reading Pattern::toward(const Direction& direction, const Pointing& pointing) const {
  const double el = direction.elevation_deg * kDegree;
  // The difference needs no reduction to a single turn, because it is used only in sine and
  // cosine.
  const double phi = (direction.azimuth_deg - pointing.azimuth_deg) * kDegree;
  const double tau = pointing.mech_tilt_deg * kDegree;
  const double s = std::cos(el) * std::cos(phi) * std::sin(tau) + std::sin(el) * std::cos(tau);
  Reading r;
  // Rounding can push s slightly past 1 or -1, where asin would give NaN.
  r.elevation_deg = std::asin(std::clamp(s, -1.0, 1.0)) / kDegree;
  r.horizontal_deg = centred(std::atan2(std::cos(el) * std::sin(phi),
                                        std::cos(el) * std::cos(phi) * std::cos(tau) -
                                            std::sin(el) * std::sin(tau)) /
                             kDegree);
  r.horizontal_db = horizontal_db(r.horizontal_deg);
  // The sign flips because elevation counts upward and the vertical cut downward.
  r.vertical_db = vertical_db(-r.elevation_deg);
  // In a sector with F 25 and S 20, a direction far off in both planes sums to 45 dB but counts as
  // 25. For omni both terms and the cap are 0.
  r.attenuation_db = std::min(r.horizontal_db + r.vertical_db, cap_db_);
  r.gain_dbi = gain_dbi_ - r.attenuation_db;
  return r;
}

// The second term is the drop due to the earth's curvature. For equal heights 10 km apart and a
// radius of 8500 km it is about 0.000588, so the other end appears about 0.034 degrees below the
// horizontal.
double elevation_deg(double distance_m, double height_difference_m, double effective_earth_radius_m) {
  return std::atan(height_difference_m / distance_m - distance_m / (2.0 * effective_earth_radius_m)) /
         kDegree;
}

}  // namespace vtprop::antenna
