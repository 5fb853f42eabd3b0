#pragma once

#include <QString>

#include <span>

// Document files as older program versions left them: the tables and
// columns that existed at a schema version, the indexes and settings of that
// version, and user_version set to it.
void buildFixtureAtVersion(const QString &path, int version, std::span<const unsigned char> key = {});

// The version at which a table was created (1 for the first tables).
int tableCreatedAt(const QString &table);
