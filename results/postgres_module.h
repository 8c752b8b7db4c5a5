// PostgreSQL support is a module of its own (quorvel-postgres.so, over
// libpqxx), loaded on the first PostgreSQL connection: a program that never
// uses a PostgreSQL store does not load libpq and what it brings (TLS,
// Kerberos, LDAP) at every start. OpenPostgres (sql_connection.h) loads it;
// the module's OpenPostgres is its own, behind the one entry point below.
#pragma once

#include <string>

#include "results/sql_connection.h"

namespace results {

// The module's one export: connects as OpenPostgres does (throwing
// StoreFailure), `limit` (may be null) being the caller's; the caller owns the
// connection. The module stays loaded for
// the life of the process, so connections never outlive its code.
using PostgresEntry = SqlConnection* (*)(const char* uri, WaitLimit* limit);
inline constexpr const char* kPostgresEntryName = "quorvel_postgres_open";

// The module for a program or package whose own file is `selfPath`, installed
// under `installPrefix`: the build tree's when the caller runs from the build
// tree and the module was built there; else the one installed under the prefix.
std::string PostgresModulePath(const std::string& selfPath, const std::string& installPrefix);

// Where OpenPostgres loads the module from, for a caller that is not the
// program itself (the Python package). Until set, the running program's own
// place decides: PREFIX/bin/program.
void UsePostgresModule(const std::string& path);

}  // namespace results
