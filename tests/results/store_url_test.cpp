// Naming a store never shows its password: the masked form of hostile
// URIs, and libpq's own messages about them (it quotes what it cannot
// parse) as the store passes them on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "results/results_store.h"
#include "results/store_url.h"

namespace {

using namespace results;

struct Hostile {
  std::string uri;
  std::vector<std::string> secrets;  // no message may hold any of these
};

// Each one's passwords hold words found nowhere else in it, so that any
// piece of one that shows is caught.
const std::vector<Hostile>& HostileUris() {
  static const std::vector<Hostile> uris{
      {"postgresql://line:SECRETWORD@[::1/results", {"SECRETWORD"}},
      {"postgresql://line:SECRET%ZZWORD@localhost/results", {"SECRET", "ZZWORD"}},
      {"postgresql://line@localhost/results?password=SECRETWORD%00", {"SECRETWORD"}},
      {"postgresql://line@localhost/results?sslpassword=SSLWORD&password=SECRETWORD", {"SSLWORD", "SECRETWORD"}},
      {"postgresql://line@localhost/results?PassWord=SECRETWORD&sslmode=bogus", {"SECRETWORD"}},
      {"postgresql://line:FIRSTHALF@SECONDHALF@localhost/results", {"FIRSTHALF", "SECONDHALF"}},
      {"postgresql://line:FIRSTHALF/SECONDHALF@localhost/results", {"FIRSTHALF", "SECONDHALF"}},
      {"postgresql://line:FIRSTHALF?SECONDHALF@localhost/results", {"FIRSTHALF", "SECONDHALF"}},
      {"postgresql://line:S%40CRETWORD@/results?host=/nonexistent-quorvel", {"S%40CRETWORD", "S@CRETWORD"}},
      {"postgres://localhost:5432/results?application_name=a@b&password=SECRETWORD", {"SECRETWORD"}},
      {"postgresql://line:SECRETWORD@localhost:99999/results", {"SECRETWORD"}},
  };
  return uris;
}

TEST(StoreUrl, ShowsAStoreWithEveryPasswordMaskedAndTheRestAsGiven) {
  struct Case {
    std::string uri;
    std::string shown;
  };
  const std::vector<Case> cases{
      {"postgresql://line:pw@db.line/results?sslmode=require", "postgresql://line:***@db.line/results?sslmode=require"},
      {"postgresql://line@db/results?sslpassword=k1&password=k2", "postgresql://line@db/results?sslpassword=***&password=***"},
      {"postgresql://line:p@ss@db/results", "postgresql://line:***@db/results"},
      {"postgresql:///results?host=/run/postgresql", "postgresql:///results?host=/run/postgresql"},
      {"postgresql://[::1]:5432/results", "postgresql://[::1]:5432/results"},
  };
  for (const Case& c : cases) EXPECT_EQ(Shown({StoreUrl::Kind::Postgres, c.uri}), c.shown);
  EXPECT_EQ(Shown({StoreUrl::Kind::Sqlite, "/var/lib/q:x@y/results.db"}), "sqlite:/var/lib/q:x@y/results.db");

  for (const Hostile& h : HostileUris()) {
    const std::string shown = Shown({StoreUrl::Kind::Postgres, h.uri});
    for (const auto& secret : h.secrets) EXPECT_EQ(shown.find(secret), std::string::npos) << shown;
  }
}

// A misspelt scheme is named in the refusal, its password masked all the same.
TEST(StoreUrl, AMisspeltSchemeIsRefusedWithoutItsPassword) {
  for (const std::string text : {"postgresq://line:SECRETWORD@db/results", "psql://line:SECRETWORD@db/results",
                                 "postgresql:/line:SECRETWORD@db/results", "mysql://db/results?password=SECRETWORD"}) {
    std::string why;
    EXPECT_FALSE(ParseStoreUrl(text, why)) << text;
    EXPECT_NE(why.find("is not sqlite:PATH"), std::string::npos) << why;
    EXPECT_EQ(why.find("SECRETWORD"), std::string::npos) << why;
    EXPECT_NE(why.find("db/results"), std::string::npos) << why;
  }
  // libpq's keyword form is not a store's name here; refused, it shows
  // every keyword but the passwords' values, quoted or spaced as they are.
  const struct {
    std::string text;
    std::string shown;
  } keywords[] = {
      {"host=db password=SECRETWORD dbname=results", "host=db password=*** dbname=results"},
      {"password = SECRETWORD", "password = ***"},
      {"host=db password='SECRET WO\\'RD' sslpassword=SSLWORD", "host=db password=*** sslpassword=***"},
      {"dbname=results\tPassword=SECRETWORD", "dbname=results\tPassword=***"},
  };
  for (const auto& k : keywords) {
    std::string why;
    EXPECT_FALSE(ParseStoreUrl(k.text, why)) << k.text;
    EXPECT_EQ(why, "'" + k.shown + "' is not sqlite:PATH, postgresql://... or none");
  }
}

// libpq's real messages: each URI is refused (no server listens where they
// point), and what the store says names the store but none of its secrets.
TEST(StoreUrl, LibpqMessagesAboutAStoreNeverHoldItsPassword) {
  for (const Hostile& h : HostileUris()) {
    SCOPED_TRACE(h.uri);
    StoreError error;
    EXPECT_FALSE(ResultsStore::Open({StoreUrl::Kind::Postgres, h.uri + (h.uri.find('?') == std::string::npos ? "?" : "&") +
                                                                   "connect_timeout=2"},
                                    error));
    EXPECT_NE(error.message.find("PostgreSQL: "), std::string::npos) << error.message;
    for (const auto& secret : h.secrets) EXPECT_EQ(error.message.find(secret), std::string::npos) << error.message;
  }
  // The raw URI in a message becomes its masked form; a password alone, a mask.
  const std::string uri = "postgresql://line:pw%2Fx@db/results";
  EXPECT_EQ(MaskedMessage("bad URI: \"" + uri + "\"; token \"pw%2Fx\", or \"pw/x\"", uri),
            "bad URI: \"postgresql://line:***@db/results\"; token \"***\", or \"***\"");
}

}  // namespace
