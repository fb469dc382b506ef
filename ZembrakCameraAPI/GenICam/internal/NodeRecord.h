#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ZembrakCameraAPI/GenICam/internal/ElementRecord.h"

namespace zembrak::CameraAPI::GenICam {

// One record serves two tables: the schema's type table (one record per named
// simple or complex type) and the node map's dependency table (one record per
// node, holding the names that invalidate or lock it).
struct NodeRecord {
    static constexpr int32_t kSimpleType = 0;
    static constexpr int32_t kComplexType = 1;

    struct SimplePart {
        std::string name;
        std::string base;
        // (value, documentation text) in schema order.
        std::vector<std::pair<std::string, std::string>> enumerations;
        std::string pattern;
        int32_t minInclusive = 0;
        int32_t maxInclusive = 0;
        int32_t minLength = 0;
    };

    struct ComplexPart {
        std::string name;
        std::vector<ElementRecord> elements;
        std::vector<ElementRecord> attributes;
        std::vector<std::string> invalidators;
        std::vector<std::string> lockers;
    };

    int32_t kind = kSimpleType;
    std::string name;
    // Type table: the node kind the type describes (IntegerType -> Integer).
    // Dependency table: the node's or feature's name.
    std::string nodeKind;
    SimplePart simple;
    ComplexPart complex;
};

}  // namespace zembrak::CameraAPI::GenICam
