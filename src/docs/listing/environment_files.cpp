/*
 * Tells environment files by name alone: exactly ".env", or any name beginning ".env.".
 */
#include "docs/listing/environment_files.hpp"

namespace listing {

bool is_environment_file(std::string_view name) {
    return name == ".env" || name.starts_with(".env.");
}

}  // namespace listing
