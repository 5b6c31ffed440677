// Site files of `vtprop network`, `vtprop mesh` and `vtprop site-select`: a table (CSV or
// JSON Lines, as the tool reads every table) of one site a row, each value the row's or,
// when left out, the run's default.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "table.hpp"
#include "vtprop/network.hpp"

namespace vtprop::cli {

// The columns of a site file, in the order the manual page lists them.
const Schema& site_schema();

// Called with each problem of a bad row, "NAME: row N (line L), column C: why".
using BadRowReport = std::function<void(const std::string& line)>;

// Every site of the file, each value not given taken from `defaults` (whose id and row are
// ignored). `format` is the --format value or empty for the file's extension. Reads the
// whole file first: any bad row stops the run before any computation, every problem of
// every bad row given to `report` (or, without one, joined into the message) and then a
// FatalError counting the bad rows. A site file with no site is an error too.
std::vector<network::Site> read_site_file(const std::string& path, const std::string& format,
                                          const network::Site& defaults, const BadRowReport& report = {});

// The same from an open stream: `name` names it in messages, `directory` is where relative
// pattern files are.
std::vector<network::Site> read_sites(std::FILE* in, const std::string& name, const std::string& directory,
                                      TableFormat format, const network::Site& defaults,
                                      const BadRowReport& report = {});

}  // namespace vtprop::cli
