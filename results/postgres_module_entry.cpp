// The PostgreSQL module's entry point (results/postgres_module.h). Everything
// else in the module stays hidden, so its OpenPostgres is the one in
// postgres_connection.cpp whoever loads it.
#include "results/postgres_module.h"

#include <type_traits>

extern "C" __attribute__((visibility("default"))) results::SqlConnection* quorvel_postgres_open(const char* uri,
                                                                                             results::WaitLimit* limit) {
  return results::OpenPostgres(uri, limit).release();
}

// The entry point keeps the type the loader expects.
static_assert(std::is_same_v<decltype(&quorvel_postgres_open), results::PostgresEntry>);
