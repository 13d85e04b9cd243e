// Test helper: opens the LevelDB database in argv[1], writes "ready\n" to
// standard output and holds the database until standard input ends.
#include <cstdio>
#include <exception>
#include <unistd.h>

#include "db/LevelDB.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  try {
    dev::db::LevelDB db(argv[1], dev::db::LevelDB::defaultReadOptions(),
                        dev::db::LevelDB::defaultWriteOptions(),
                        dev::db::LevelDB::defaultDBOptions());
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    char c;
    while (read(STDIN_FILENO, &c, 1) > 0) {
    }
  } catch (const std::exception& e) {
    std::fputs(e.what(), stderr);
    return 1;
  }
  return 0;
}
