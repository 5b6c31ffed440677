// Timed program: `vtprop link` on 100 000 links with 600-interval profiles inline in JSON
// Lines, generated at run time in a temporary file.
//
//   cli_link_bench [links] [threads...]
//
// Prints, with the core count:
// - links per second of the real executable on 1, 2, 4, ... up to min(8, cores) threads,
//   links per second per thread and the scaling against linear;
// - the library alone on the same thread counts (what the machine gives at the moment);
// - on one thread, the time per link of parsing (JSON to a request), predicting and
//   formatting (a result to CSV text), and parsing plus formatting over predicting;
// - the parse with simdjson (the tool's reader) against nlohmann-json doing the same work;
// - the tool's ordered pipeline on std::thread against oneTBB's parallel_pipeline, both
//   running the same work on the same rows.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <tbb/global_control.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_pipeline.h>
#include <thread>
#include <vector>

#include "link_rows.hpp"
#include "pipeline.hpp"
#include "rough_profile.hpp"
#include "table.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace vtprop::cli;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// One JSON line: the benchmarks' rough 60 km profile, shifted and tilted per link, at a
// frequency and heights that vary from link to link.
std::string link_line(int k) {
  static const auto base = rough_profile::make();
  std::uint32_t seed = 2654435761u * static_cast<std::uint32_t>(k + 1);
  const auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(seed >> 8) / 16777216.0f;
  };
  char text[64];
  std::string line = "{\"id\": \"link " + std::to_string(k) + "\"";
  std::snprintf(text, sizeof text, ", \"frequency_mhz\": %.0f", 100.0f + 2900.0f * next());
  line += text;
  std::snprintf(text, sizeof text, ", \"tx_height_agl_m\": %.1f, \"rx_height_agl_m\": %.1f",
                5.0f + 45.0f * next(), 2.0f + 20.0f * next());
  line += text;
  line += ", \"distance_km\": 60, \"profile\": [";
  const float shift = 300.0f * next();
  const float tilt = 100.0f * (next() - 0.5f);
  for (int i = 0; i <= rough_profile::kIntervals; ++i) {
    const float x = static_cast<float>(i) / rough_profile::kIntervals;
    std::snprintf(text, sizeof text, i == 0 ? "%.1f" : ", %.1f",
                  base[static_cast<std::size_t>(i) + 2] + shift + tilt * x);
    line += text;
  }
  line += "]}";
  return line;
}

struct Timing {
  double wall_s;
  double cpu_s;  // user and system time of the run
};

Timing run_executable(const std::string& vtprop, const std::string& input, int threads) {
  const std::string threads_text = std::to_string(threads);
  std::vector<std::string> args = {vtprop, "link", input, "-o", "/dev/null", "-q", "-j", threads_text};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid;
  if (posix_spawn(&pid, vtprop.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    std::perror("posix_spawn");
    std::exit(1);
  }
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  const double elapsed = seconds_since(start);
  const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "vtprop link failed (status %d)\n", status);
    std::exit(1);
  }
  return {elapsed, cpu};
}

const vtprop::cli::Quantiles& quantiles() {
  static const Quantiles q = make_quantiles({}, link_level_defaults());
  return q;
}

LinkRowDefaults row_defaults() {
  LinkRowDefaults d;
  d.system = vtprop::SystemParameters{};
  d.base_directory = ".";
  return d;
}

// The tool's work for one row: parse, predict, format.
struct RowWork {
  std::unique_ptr<RowParser> parser = make_jsonl_parser(link_schema());
  RowWriter writer{TableFormat::csv, link_output_columns(quantiles())};
  LinkRowDefaults defaults = row_defaults();
  Row row;
  LinkRequest request;

  void operator()(const std::string& line, std::string& out) {
    if (parser->parse(line, row) || read_link_row(row, defaults, false, request)) std::abort();
    const auto& q = quantiles();
    const auto result = vtprop::predict_link(request.profile, request.terminals, request.system,
                                             q.variability, q.time, q.location, q.confidence);
    write_link_result(writer, out, request.id, result);
  }
};

// The same reading with nlohmann-json: every field into the row, the profile into floats.
void parse_nlohmann(const std::string& line, Row& row) {
  const auto& schema = link_schema();
  row.fields.resize(schema.columns.size());
  for (auto& f : row.fields) f.kind = Field::Kind::absent;
  const auto object = nlohmann::json::parse(line);
  for (const auto& [key, value] : object.items()) {
    Field& field = row.fields[*schema.index(key)];
    if (value.is_array()) {
      field.kind = Field::Kind::numbers;
      field.numbers.clear();
      for (const auto& v : value) field.numbers.push_back(v.get<float>());
    } else if (value.is_string()) {
      field.kind = Field::Kind::value;
      field.text = value.get<std::string>();
    } else {
      field.kind = Field::Kind::value;
      field.text = value.dump();
    }
  }
}

struct Batch {
  std::size_t first = 0;
  std::size_t count = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const int links = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::vector<int> thread_counts;
  for (int i = 2; i < argc; ++i) thread_counts.push_back(std::atoi(argv[i]));
  if (thread_counts.empty()) {
    for (int t = 1; t < std::min(8, cores); t *= 2) thread_counts.push_back(t);
    thread_counts.push_back(std::min(8, cores));
  }
  std::printf("cores: %d\n", cores);

  // The input file.
  const auto path = std::filesystem::temp_directory_path() /
                    ("cli_link_bench_" + std::to_string(getpid()) + ".jsonl");
  std::uint64_t bytes = 0;
  {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    for (int k = 0; k < links; ++k) {
      const std::string line = link_line(k) + "\n";
      bytes += line.size();
      std::fwrite(line.data(), 1, line.size(), file);
    }
    std::fclose(file);
  }
  std::printf("input: %d links, 601 elevations each, %.0f MB of JSON Lines\n", links,
              static_cast<double>(bytes) / 1e6);

  // The executable on 1 .. min(8, cores) threads.
  double one_thread_rate = 0.0;
  for (const int threads : thread_counts) {
    const Timing timing = run_executable(VTPROP_EXECUTABLE, path.string(), threads);
    const double rate = links / timing.wall_s;
    if (threads == thread_counts.front()) one_thread_rate = rate / threads;
    std::printf("vtprop link -j %d: %.2f s, %.0f links/s, %.0f links/s per thread, scaling %.2f "
                "of linear; %.2f s of CPU (%.1f cores busy)\n",
                threads, timing.wall_s, rate, rate / threads, rate / (one_thread_rate * threads),
                timing.cpu_s, timing.cpu_s / timing.wall_s);
  }
  std::filesystem::remove(path);

  // Phases on one thread, on a sample of the rows held in memory.
  const int sample = std::min(links, 10000);
  std::vector<std::string> lines;
  for (int k = 0; k < sample; ++k) lines.push_back(link_line(k));
  RowWork work;
  // Parsed into one request as the tool's threads do (its buffers reused), then kept for
  // the prediction's timing.
  auto start = Clock::now();
  for (int k = 0; k < sample; ++k) {
    if (work.parser->parse(lines[static_cast<std::size_t>(k)], work.row) ||
        read_link_row(work.row, work.defaults, false, work.request)) {
      std::abort();
    }
  }
  const double parse_s = seconds_since(start) / sample;
  std::vector<LinkRequest> requests(static_cast<std::size_t>(sample));
  for (int k = 0; k < sample; ++k) {
    if (work.parser->parse(lines[static_cast<std::size_t>(k)], work.row) ||
        read_link_row(work.row, work.defaults, false, requests[static_cast<std::size_t>(k)])) {
      std::abort();
    }
  }
  std::vector<vtprop::LinkResult> results;
  results.reserve(static_cast<std::size_t>(sample));
  const auto& q = quantiles();
  start = Clock::now();
  for (const auto& r : requests) {
    results.push_back(vtprop::predict_link(r.profile, r.terminals, r.system, q.variability, q.time,
                                           q.location, q.confidence));
  }
  const double predict_s = seconds_since(start) / sample;
  std::string out;
  start = Clock::now();
  for (int k = 0; k < sample; ++k) {
    out.clear();
    write_link_result(work.writer, out, requests[static_cast<std::size_t>(k)].id,
                      results[static_cast<std::size_t>(k)]);
  }
  const double format_s = seconds_since(start) / sample;
  std::printf("one thread, per link: parse %.2f us, predict %.2f us, format %.2f us; "
              "parse + format = %.2f x predict\n",
              parse_s * 1e6, predict_s * 1e6, format_s * 1e6, (parse_s + format_s) / predict_s);

  // The library alone on the same requests and thread counts, no reading or writing: what
  // this machine gives at this moment, against which the tool's own scaling reads.
  double library_one_thread = 0.0;
  for (const int threads : thread_counts) {
    start = Clock::now();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
      pool.emplace_back([&, t] {
        for (std::size_t k = static_cast<std::size_t>(t); k < requests.size();
             k += static_cast<std::size_t>(threads)) {
          const auto& r = requests[k];
          vtprop::predict_link(r.profile, r.terminals, r.system, q.variability, q.time,
                               q.location, q.confidence);
        }
      });
    }
    for (auto& thread : pool) thread.join();
    const double rate = sample / seconds_since(start);
    if (threads == thread_counts.front()) library_one_thread = rate / threads;
    std::printf("library alone on %d threads: %.0f links/s, scaling %.2f of linear\n", threads,
                rate, rate / (library_one_thread * threads));
  }

  // simdjson against nlohmann-json, the same rows into the same fields.
  Row row;
  start = Clock::now();
  for (const auto& line : lines) {
    if (work.parser->parse(line, row)) std::abort();
  }
  const double simdjson_s = seconds_since(start) / sample;
  start = Clock::now();
  for (const auto& line : lines) parse_nlohmann(line, row);
  const double nlohmann_s = seconds_since(start) / sample;
  std::printf("JSON row parse: simdjson %.2f us, nlohmann-json %.2f us (%.1f x slower)\n",
              simdjson_s * 1e6, nlohmann_s * 1e6, nlohmann_s / simdjson_s);

  // The ordered pipeline: std::thread (the tool's) against oneTBB, same work, same rows.
  const int threads = thread_counts.back();
  constexpr std::size_t kBatch = 64;
  const auto batches = [&](std::size_t& next, Batch& batch) {
    if (next >= lines.size()) return false;
    batch.first = next;
    batch.count = std::min(kBatch, lines.size() - next);
    next += batch.count;
    return true;
  };
  std::size_t written = 0;
  for (int repeat = 0; repeat < 2; ++repeat) {
    std::size_t next = 0;
    written = 0;
    start = Clock::now();
    run_ordered<Batch, std::string>(
        static_cast<std::size_t>(threads), 4 * static_cast<std::size_t>(threads),
        [&](Batch& b) { return batches(next, b); },
        [&] {
          return [w = std::make_shared<RowWork>(), &lines](Batch& b, std::string& text) {
            text.clear();
            for (std::size_t k = 0; k < b.count; ++k) (*w)(lines[b.first + k], text);
          };
        },
        [&](std::string& text) { written += text.size(); });
    const double std_s = seconds_since(start);

    next = 0;
    std::size_t tbb_written = 0;
    start = Clock::now();
    {
      tbb::global_control limit(tbb::global_control::max_allowed_parallelism,
                                static_cast<std::size_t>(threads) + 1);
      tbb::enumerable_thread_specific<RowWork> workers;
      tbb::parallel_pipeline(
          4 * static_cast<std::size_t>(threads),
          tbb::make_filter<void, Batch>(tbb::filter_mode::serial_in_order,
                                        [&](tbb::flow_control& fc) {
                                          Batch b;
                                          if (!batches(next, b)) fc.stop();
                                          return b;
                                        }) &
              tbb::make_filter<Batch, std::string>(tbb::filter_mode::parallel,
                                                   [&](Batch b) {
                                                     std::string text;
                                                     RowWork& w = workers.local();
                                                     for (std::size_t k = 0; k < b.count; ++k) {
                                                       w(lines[b.first + k], text);
                                                     }
                                                     return text;
                                                   }) &
              tbb::make_filter<std::string, void>(tbb::filter_mode::serial_in_order,
                                                  [&](std::string text) { tbb_written += text.size(); }));
    }
    const double tbb_s = seconds_since(start);
    if (tbb_written != written) std::abort();
    std::printf("pipeline on %d threads, %d links: std::thread %.0f links/s, oneTBB %.0f links/s\n",
                threads, sample, sample / std_s, sample / tbb_s);
  }
  return 0;
}
