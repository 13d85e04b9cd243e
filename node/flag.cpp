#include "node/flag.h"

#include <iostream>
#include <limits>
#include <vector>

#include <boost/any.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/program_options.hpp>
#include <glog/logging.h>

#include "core/fileSystem.h"

namespace po = boost::program_options;

namespace dev {
namespace node {

uint16_t tcpPort = 0;
uint16_t udpPort = 0;
bool http = false;
std::string httpAddr;
uint16_t httpPort = 0;
std::string db;
bool genVote = false;
uint32_t blockTxLimit = 0;

namespace {

// The product word that selects this system's data directory.
const char* const kProductWord = "tessivora";

// The help table's width: the library's default line, and half of it for
// the descriptions.
constexpr unsigned kHelpLineLength = 80;
constexpr unsigned kHelpDescriptionLength = kHelpLineLength / 2;

// The peer port every node uses unless told otherwise (TCP and UDP alike),
// and the JSON-RPC port clients expect by default.
constexpr uint16_t kDefaultPort = 30303;
constexpr uint16_t kDefaultHttpPort = 8545;
// Transactions per proposed block unless the command line says otherwise.
constexpr uint32_t kDefaultBlockTxLimit = 8192;

// An unsigned option value written as plain decimal digits. The library's own
// conversion takes "-1" for a uint16 as 65535 and accepts a "+" sign; this
// type refuses both, through the validate overload below (found by ADL).
template <typename T>
struct Unsigned {
  T value{};
};

template <typename T>
void validate(boost::any& out, const std::vector<std::string>& values, Unsigned<T>*, int) {
  po::validators::check_first_occurrence(out);
  const std::string& text = po::validators::get_single_string(values);
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
    throw po::invalid_option_value(text);
  uint64_t number = 0;
  for (const char digit : text) {
    number = number * 10 + static_cast<uint64_t>(digit - '0');
    if (number > std::numeric_limits<T>::max()) throw po::invalid_option_value(text);
  }
  out = Unsigned<T>{static_cast<T>(number)};
}

template <typename T>
po::typed_value<Unsigned<T>>* unsignedValue(T byDefault) {
  return po::value<Unsigned<T>>()->default_value(Unsigned<T>{byDefault}, std::to_string(byDefault));
}

po::options_description optionsTable() {
  po::options_description table("Options", kHelpLineLength, kHelpDescriptionLength);
  table.add_options()("help,h", "Show this help message and exit")(
      "version,v", "Show the version and exit")("genVote", "Generate a Vote Transaction")(
      "tcpPort", unsignedValue<uint16_t>(kDefaultPort), "TCP port")(
      "udpPort", unsignedValue<uint16_t>(kDefaultPort), "UDP port")(
      "dataDir", po::value<std::string>()->default_value(""), "Data dir")(
      "http", "Enable JSON-RPC over HTTP")(
      "httpAddr", po::value<std::string>()->default_value("127.0.0.1"), "HTTP address")(
      "httpPort", unsignedValue<uint16_t>(kDefaultHttpPort), "HTTP port")(
      "db", po::value<std::string>()->default_value("leveldb"),
      "Use the supplied database for the block and state databases. Valid options: leveldb, "
      "memorydb")("blockTxLimit", unsignedValue<uint32_t>(kDefaultBlockTxLimit),
                  "Block max transaction limit");
  return table;
}

// Parses strictly: no positional words and no abbreviated long options.
bool parse(int argc, char** argv, const po::options_description& table, po::variables_map& values) {
  const po::positional_options_description noPositional;
  const int style = po::command_line_style::default_style & ~po::command_line_style::allow_guessing;
  try {
    po::store(po::command_line_parser(argc, argv)
                  .options(table)
                  .positional(noPositional)
                  .style(style)
                  .run(),
              values);
    po::notify(values);
  } catch (const po::error& e) {
    LOG(ERROR) << "Error: " << e.what();
    return false;
  }
  return true;
}

template <typename T>
T unsignedOf(const po::variables_map& values, const char* name) {
  return values[name].as<Unsigned<T>>().value;
}

// The "dataDir" option made canonical (it must exist), or the default one.
boost::filesystem::path dataDirectory(const std::string& option) {
  if (option.empty()) return core::getDefaultDataDir(kProductWord);
  return boost::filesystem::canonical(option, boost::filesystem::current_path());
}

}  // namespace

int init_flags(int argc, char** argv) {
  const po::options_description table = optionsTable();
  po::variables_map values;
  if (!parse(argc, argv, table, values)) return flagsRefused;
  if (values.count("help")) {
    std::cout << table << std::endl;
    return flagsPrinted;
  }
  if (values.count("version")) {
    std::cout << utils::version << std::endl;
    return flagsPrinted;
  }
  tcpPort = unsignedOf<uint16_t>(values, "tcpPort");
  udpPort = unsignedOf<uint16_t>(values, "udpPort");
  core::setDataDir(dataDirectory(values["dataDir"].as<std::string>()));
  http = values.count("http") > 0;
  httpPort = unsignedOf<uint16_t>(values, "httpPort");
  httpAddr = values["httpAddr"].as<std::string>();
  db = values["db"].as<std::string>();
  genVote = values.count("genVote") > 0;
  blockTxLimit = unsignedOf<uint32_t>(values, "blockTxLimit");
  return flagsGoOn;
}

}  // namespace node
}  // namespace dev
