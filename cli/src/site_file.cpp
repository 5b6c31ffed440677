/*
 * Turns a CSV or JSON Lines table into network::Site objects, accepting the table only as a whole.
 * read_site_file settles the input and its format; read_sites then cuts the stream into records,
 * parses each into one reused Row and has a SiteRow lay the given fields over a copy of the
 * defaults. What is wrong with a row is gathered as RowErrors, so one pass shows the problems of
 * many rows, and the FatalError comes after the last record. The Column enum and the schema's list
 * must keep the same order, since that alone ties a field to its name.
 */
#include "site_file.hpp"

#include <cmath>
#include <set>

#include "commands.hpp"
#include "numbers.hpp"

namespace vtprop::cli {

namespace cv = vtprop::coverage;

// A column's position here is its index in Row::fields. The second list holds the columns for
// which Schema::takes_boolean() answers true.
const Schema& site_schema() {
  static const Schema schema{{"site_id", "lat_deg", "lon_deg", "tx_height_agl_m", "frequency_mhz",
                              "power", "power_reference", "tx_gain_dbi", "tx_line_loss_db",
                              "tx_antenna", "tx_azimuth_deg", "tx_mech_tilt_deg", "radius_m",
                              "channel", "polarization", "enabled", "rx_sensitivity_dbm",
                              "rx_gain_dbi", "rx_antenna", "rx_azimuth_deg", "rx_mech_tilt_deg"},
                             {"enabled"}};
  return schema;
}

namespace {

// Each value indexes both Row::fields and the schema's columns, from site_id at 0 to
// rx_mech_tilt_deg at 20. A name inserted in only one of the two lists still compiles, but shifts
// every column after it.
enum Column {
  site_id, lat_deg, lon_deg, tx_height_agl_m, frequency_mhz, power, power_reference, tx_gain_dbi,
  tx_line_loss_db, tx_antenna, tx_azimuth_deg, tx_mech_tilt_deg, radius_m, channel, polarization,
  enabled, rx_sensitivity_dbm, rx_gain_dbi, rx_antenna, rx_azimuth_deg, rx_mech_tilt_deg
};

// Reads the fields of one row into a site, collecting what is wrong with each column.
class SiteRow {
 public:
  SiteRow(const Row& row, network::Site& site, const std::string& directory)
      : row_(row), site_(site), directory_(directory) {}

  std::vector<RowError> errors;

  // Null means there is nothing to read: absent, blank, or an array, which is also recorded as an
  // error. The text returned is not trimmed, and it points into the row, so it is good only until
  // the next record is parsed.
  const std::string* text(Column c) {
    const Field& f = row_.fields[std::size_t(c)];
    if (f.kind == Field::Kind::absent) return nullptr;
    if (f.kind == Field::Kind::numbers) {
      fail(c, "an array where one value is expected");
      return nullptr;
    }
    const std::string_view trimmed = trim_blanks(f.text);
    if (trimmed.empty()) return nullptr;
    return &f.text;
  }

  // One column may be read twice, as antenna() does with text() and then number(), and an array
  // there would be reported each time. The same message for the same column is therefore kept
  // once; different messages all stay.
  void fail(Column c, std::string message) {
    RowError e{site_schema().columns[std::size_t(c)], std::move(message)};
    for (const RowError& known : errors)
      if (known.column == e.column && known.message == e.message) return;
    errors.push_back(std::move(e));
  }

  // Whether the row gives the column at all (an array counts; a blank field does not).
  bool given(Column c) const {
    const Field& f = row_.fields[std::size_t(c)];
    // Counting an array as given keeps the messages apart: a latitude that is an array gets only
    // the error from text(), not also "every site needs its latitude".
    return f.kind == Field::Kind::numbers || (f.kind == Field::Kind::value && !trim_blanks(f.text).empty());
  }

  // A number within [low, high] (a NaN bound leaves that side open).
  template <class T>
  void number(Column c, T& value, double low, double high, const char* what) {
    const std::string* t = text(c);
    // A field left out leaves the value as it was, which is how the default survives.
    if (!t) return;
    const std::optional<double> v = parse_double(*t);
    if (!v || !std::isfinite(*v)) return fail(c, "not a number: " + quoted(*t));
    if ((!std::isnan(low) && *v < low) || (!std::isnan(high) && *v > high)) return fail(c, what);
    if constexpr (std::is_same_v<T, float>) {
      const std::optional<float> f = parse_float(*t);
      value = *f;
    } else {
      value = T(*v);
    }
  }

  // A number above 0.
  template <class T>
  void positive(Column c, T& value, const char* what) {
    if (!given(c)) return;
    // number() accepts 0 because its bounds are inclusive, so 0 is refused afterwards. With "-5"
    // number() adds an error and the count shows it; with "0" it adds none and the last test
    // fails. The site's value is written only when both pass.
    const std::size_t before = errors.size();
    T read = value;
    number(c, read, 0.0, std::nan(""), what);
    if (errors.size() != before) return;
    if (!(read > T(0))) return fail(c, what);
    value = read;
  }

  static std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (std::size_t k = 0; k < text.size() && k < 40; ++k) {
      const auto ch = static_cast<unsigned char>(text[k]);
      out += ch >= 0x20 && ch < 0x7f ? static_cast<char>(ch) : '?';
    }
    return out + (text.size() > 40 ? "...\"" : "\"");
  }

  void antenna(Column pattern, Column azimuth, Column tilt, network::AntennaColumns& out) {
    if (const std::string* t = text(pattern)) {
      out.pattern = std::string(trim_blanks(*t));
      try {
        // A pattern that cannot be parsed is an error of its column, not the end of the run, so
        // the remaining columns and rows are still checked.
        out.parsed = antenna::Pattern::parse(out.pattern, directory_);
      } catch (const std::exception& e) {
        fail(pattern, e.what());
      }
    }
    double a = 0, m = 0;
    // The test comes first because the assignment below is unconditional: without it a blank
    // azimuth would replace the default with 0. The tilt and the receiver sensitivity are read the
    // same way.
    if (text(azimuth)) {
      number(azimuth, a, 0.0, 360.0, "an azimuth from 0 to 360 degrees expected");
      out.azimuth_deg = a;
    }
    if (text(tilt)) {
      number(tilt, m, -90.0, 90.0, "a tilt from -90 to 90 degrees expected");
      out.mech_tilt_deg = m;
    }
  }

  void read() {
    const double open = std::nan("");
    if (const std::string* t = text(site_id)) site_.id = std::string(trim_blanks(*t));
    else fail(site_id, "every site needs its site_id");
    // The position has to come from the row; the defaults do not stand in for it.
    if (!given(lat_deg)) fail(lat_deg, "every site needs its latitude");
    if (!given(lon_deg)) fail(lon_deg, "every site needs its longitude");
    number(lat_deg, site_.position.lat_deg, -90.0, 90.0, "a latitude from -90 to 90 degrees expected");
    // Both ways of counting longitude pass, -90 as well as 270, and the value is stored as given.
    number(lon_deg, site_.position.lon_deg, -180.0, 360.0, "a longitude from -180 to 360 degrees expected");
    number(tx_height_agl_m, site_.tx_height_agl_m, 0.0, open, "a height of 0 m or more expected");
    positive(frequency_mhz, site_.frequency_mhz, "a frequency above 0 MHz expected");
    // Read before the power, because parse_power takes the reference as an argument. A row that
    // gives only the reference changes that of the default power.
    if (const std::string* t = text(power_reference)) {
      const std::string_view r = trim_blanks(*t);
      if (r == "eirp") site_.power.reference = cv::PowerReference::eirp;
      else if (r == "erp") site_.power.reference = cv::PowerReference::erp;
      else if (r == "conducted") site_.power.reference = cv::PowerReference::conducted;
      else fail(power_reference, "eirp, erp or conducted expected, not " + quoted(r));
    }
    if (const std::string* t = text(power)) {
      try {
        site_.power = cv::parse_power(*t, site_.power.reference);
      } catch (const cv::CoverageError& e) {
        fail(power, e.what());
      }
    }
    // With both bounds open no range error can arise, so the message is empty.
    number(tx_gain_dbi, site_.tx_gain_dbi, open, open, "");
    number(tx_line_loss_db, site_.tx_line_loss_db, 0.0, open, "a loss of 0 dB or more expected");
    antenna(tx_antenna, tx_azimuth_deg, tx_mech_tilt_deg, site_.tx_antenna);
    positive(radius_m, site_.radius_m, "a radius above 0 m expected");
    // Only for a radius left out: the default must then be above 0. One that is given but wrong
    // has already been reported by positive().
    if (!given(radius_m) && !(site_.radius_m > 0.0)) fail(radius_m, "no radius: give the column or a default radius (--radius-m)");
    if (const std::string* t = text(channel)) site_.channel = std::string(trim_blanks(*t));
    if (const std::string* t = text(polarization)) {
      if (const auto p = parse_polarization(*t)) site_.polarization = *p;
      else fail(polarization, "horizontal or vertical expected, not " + quoted(*t));
    }
    if (const std::string* t = text(enabled)) {
      const std::string_view e = trim_blanks(*t);
      // The words are matched in lower case only, so "TRUE" is refused. A disabled site is checked
      // like the others and stays in the list.
      if (e == "true" || e == "1" || e == "yes") site_.enabled = true;
      else if (e == "false" || e == "0" || e == "no") site_.enabled = false;
      else fail(enabled, "true or false (1 or 0, yes or no) expected, not " + quoted(e));
    }
    double sensitivity = 0;
    if (text(rx_sensitivity_dbm)) {
      number(rx_sensitivity_dbm, sensitivity, open, open, "");
      site_.rx_sensitivity_dbm = sensitivity;
    }
    number(rx_gain_dbi, site_.rx_gain_dbi, open, open, "");
    antenna(rx_antenna, rx_azimuth_deg, rx_mech_tilt_deg, site_.rx_antenna);
  }

 private:
  const Row& row_;
  network::Site& site_;
  const std::string& directory_;  // of the site file, for relative pattern files
};

}  // namespace

std::vector<network::Site> read_site_file(const std::string& path, const std::string& format,
                                          const network::Site& defaults, const BadRowReport& report) {
  Input input(path);
  return read_sites(input.file(), input.name(), input.directory(), choose_format(format, path, TableFormat::csv),
                    defaults, report);
}

std::vector<network::Site> read_sites(std::FILE* in, const std::string& name, const std::string& directory,
                                      TableFormat table_format, const network::Site& defaults,
                                      const BadRowReport& report) {
  const Schema& schema = site_schema();
  RecordReader reader(in, table_format);
  std::string record;
  std::vector<std::size_t> header;
  if (table_format == TableFormat::csv) {
    // next() skips blank lines, so a file holding nothing else ends here too.
    if (!reader.next(record)) throw FatalError(name + ": no header row");
    try {
      // The file may order its columns freely: a header "lat_deg,site_id" gives {1, 0}, the schema
      // index of each field.
      header = read_csv_header(record, schema);
    } catch (const std::runtime_error& e) {
      throw FatalError(name + ": " + e.what());
    }
  }
  const auto parser = table_format == TableFormat::csv ? make_csv_parser(schema, header)
                                                       : make_jsonl_parser(schema);
  std::vector<network::Site> sites;
  std::string errors;
  std::size_t bad = 0;
  std::set<std::string> ids;
  Row row;
  try {
    while (reader.next(record)) {
      // Every record read so far is either in sites or counted in bad, so after 3 good rows and 1
      // bad one this is row 5. The header and blank lines are not counted, unlike in row.line.
      row.number = long(sites.size() + bad) + 1;
      row.line = reader.first_line();
      network::Site site = defaults;
      site.row = row.number;
      std::vector<RowError> row_errors;
      // A record that does not parse is not read further, and its site_id does not enter ids.
      if (auto e = parser->parse(record, row)) {
        row_errors.push_back(*e);
      } else {
        SiteRow reading(row, site, directory);
        reading.read();
        row_errors = std::move(reading.errors);
        // The id is entered even when the row has other errors, so a repeat is found although the
        // first use was in a bad row.
        if (!site.id.empty() && !ids.insert(site.id).second)
          row_errors.push_back(RowError{"site_id", "site_id \"" + site.id + "\" is given twice"});
      }
      if (row_errors.empty()) {
        sites.push_back(std::move(site));
        continue;
      }
      ++bad;
      for (const RowError& e : row_errors) {
        std::string line = name + ": row " + std::to_string(row.number) + " (line " + std::to_string(row.line) + ")";
        if (!e.column.empty()) line += ", column " + e.column;
        line += ": " + e.message;
        // Without a callback the lines gather here, each led by "; ", to follow "nothing computed"
        // in the final message.
        if (report) report(line);
        else errors += "; " + line;
      }
    }
  } catch (const std::runtime_error& e) {
    // A read error belongs to the stream and not to a row, so it ends the run at once.
    throw FatalError(name + ": " + e.what());
  }
  if (bad > 0)
    throw FatalError(name + ": " + std::to_string(bad) + " bad " + (bad == 1 ? "row" : "rows") +
                     " of " + std::to_string(bad + sites.size()) + ", nothing computed" + errors);
  // Bad rows have thrown above, so this means there was no data row at all.
  if (sites.empty()) throw FatalError(name + ": no site");
  return sites;
}

}  // namespace vtprop::cli
