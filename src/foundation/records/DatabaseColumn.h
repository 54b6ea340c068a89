#pragma once

#include "foundation/records/TextColumn.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// One persisted column of a model: its name (the property name), SQL type, DEFAULT
// clause, and the member it maps to. Models declare their column list once; the
// database manager builds its statements and reads rows from it.
template <class Model>
struct DatabaseColumn {
    using Member = std::variant<std::optional<std::string> Model::*, uint64_t Model::*, bool Model::*, double Model::*,
                                TextColumn Model::*>;

    const char* name;
    Member member;
    const char* defaultValue = nullptr; // SQL literal, or none
    bool primaryKey = false;

    const char* sqlType() const
    {
        switch (member.index()) {
        case 0:
        case 4:
            return "TEXT";
        case 3:
            return "REAL";
        default:
            return "INTEGER";
        }
    }

    // The column's definition in CREATE TABLE and ALTER TABLE ADD COLUMN.
    std::string definition() const
    {
        std::string text = std::string(name) + " " + sqlType();
        if (primaryKey)
            text += " PRIMARY KEY";
        if (defaultValue != nullptr)
            text += std::string(" DEFAULT ") + defaultValue;
        return text;
    }
};
