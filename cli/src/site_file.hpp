// Site files of `vtprop network`, `vtprop mesh` and `vtprop site-select`: a table (CSV or
// JSON Lines, as the tool reads every table) of one site a row, each value the row's or,
// when left out, the run's default.
#pragma once

#include <string>
#include <vector>

#include "table.hpp"
#include "vtprop/network.hpp"

namespace vtprop::cli {

// The columns of a site file, in the order the manual page lists them.
const Schema& site_schema();

// Every site of the file, each value not given taken from `defaults` (whose id and row are
// ignored). `format` is the --format value or empty for the file's extension. Reads the
// whole file first: any bad row stops the run before any computation with a FatalError
// listing every bad row with its row number, line and column. A site file with no site is
// an error too.
std::vector<network::Site> read_site_file(const std::string& path, const std::string& format,
                                          const network::Site& defaults);

// The same from an open stream: `name` names it in messages, `directory` is where relative
// pattern files are.
std::vector<network::Site> read_sites(std::FILE* in, const std::string& name, const std::string& directory,
                                      TableFormat format, const network::Site& defaults);

}  // namespace vtprop::cli
