/*
 * Saves each variable's old value just before changing it and undoes the changes in reverse on
 * destruction.
 */
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Sets (or, with no value, removes) environment variables for the lifetime
// of the object, and puts back what they were.
class EnvironmentScope {
public:
    EnvironmentScope(std::initializer_list<std::pair<std::string, std::optional<std::string>>> variables)
    {
        for (const auto& [name, value] : variables) {
            const char* old = std::getenv(name.c_str());
            // Copied into a string, because the pointer from getenv may not survive the change
            // that follows.
            mSaved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            put(name, value);
        }
    }
    ~EnvironmentScope()
    {
        // Backwards matters when a name is listed twice: with old value "1" and new values "2" and
        // "3", the saved "1" is put back last.
        for (auto it = mSaved.rbegin(); it != mSaved.rend(); ++it)
            put(it->first, it->second);
    }
    EnvironmentScope(const EnvironmentScope&) = delete;
    EnvironmentScope& operator=(const EnvironmentScope&) = delete;

private:
    static void put(const std::string& name, const std::optional<std::string>& value)
    {
        // An empty string still sets the variable; only a missing value removes it.
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> mSaved;
};
