#pragma once

#include "rotgeralbase/db/dbconnection.h"

// Creating and dropping PostgreSQL databases: through the server's maintenance database
// "postgres", with the login and password of the URL. The name was checked by DbUrl::parse and
// is quoted as an identifier besides, so it is taken exactly as written.
namespace zebdb {

// CREATE DATABASE, encoded in UTF8. Raises EDatabaseError.
void createPostgresDatabase(const DbUrl &url);

// DROP DATABASE, the connections still open to it closed by the server. Raises EDatabaseError.
void dropPostgresDatabase(const DbUrl &url);

} // namespace zebdb
