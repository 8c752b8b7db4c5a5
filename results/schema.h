// The store's tables, one text for SQLite and PostgreSQL, and how a
// database is brought up to them.
#pragma once

#include <string>
#include <vector>

#include "results/sql_connection.h"

namespace results {

// The schema this build writes. A database at an older version is upgraded
// step by step; one at a newer version is refused (StoreFailure with
// FailureKind::SchemaNewer).
inline constexpr int kSchemaVersion = 3;

// The statements that take a database from version N-1 to N, for N from 1
// to kSchemaVersion; kSchemaSteps[N-1] is step N.
const std::vector<std::vector<std::string>>& SchemaSteps();

// The version a database is at: 0 when it has no tables of ours.
int SchemaVersionOf(SqlConnection& connection);

// Creates or upgrades the tables; safe when several stations do it at once
// (each step runs in one transaction under the database's write lock).
void EnsureSchema(SqlConnection& connection, const std::string& where);

}  // namespace results
