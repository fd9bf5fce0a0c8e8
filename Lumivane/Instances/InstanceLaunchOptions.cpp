/*
 * Turns the launch arguments and the environment into the options the instance directory runs
 * with. fromProcess collects both through Qt as plain strings and passes them to the constructor,
 * which does the parsing and so also works on input that comes from no real process. One pass over
 * the arguments fills the fields, with pauseNumbers splitting the value of the pause flag. A value
 * that cannot be used leaves its field as it was.
 */
#include "Instances/InstanceLaunchOptions.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include <QCoreApplication>
#include <QProcessEnvironment>

#include "Support/NumberText.hpp"

namespace {

std::vector<double> pauseNumbers(std::string_view value) {
    std::vector<double> numbers;
    size_t start = 0;
    // After a trailing comma start equals the size, where substr still gives an empty piece. Empty
    // pieces are skipped, so "5,,60" reads as two numbers.
    while (start <= value.size()) {
        const auto comma = value.find(',', start);
        const auto piece = value.substr(start,
                                        comma == std::string_view::npos ? std::string_view::npos : comma - start);
        if (!piece.empty())
            if (const auto number = NumberText::parseDouble(piece)) numbers.push_back(*number);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return numbers;
}

}  // namespace

InstanceLaunchOptions::InstanceLaunchOptions(const std::vector<std::string>& arguments,
                                             const std::map<std::string, std::string>& environment) {
    // The presence of the variable counts, whatever its value. The flags are parsed either way.
    enabled = !environment.contains("XCTestConfigurationFilePath");
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& flag = arguments[i];
        // The one flag that takes no value counts as the last argument too.
        if (flag == "--list-instances") {
            listsDetails = true;
            continue;
        }
        // A last argument has no value after it, so it changes nothing.
        if (i + 1 >= arguments.size()) break;
        const std::string& value = arguments[i + 1];
        if (flag == "--instance-search") {
            search = value != "off";
        } else if (flag == "--instance-pause") {
            const auto numbers = pauseNumbers(value);
            // Both must be real, finite waits: an infinite or huge one would sleep forever or
            // overflow the clock when the window's pause is scheduled.
            const auto usable = [](double n) { return std::isfinite(n) && n >= 0 && n <= longestPause; };
            // "5,60" gives {5, 60}. "5" or "5,-1" leaves the pause as it was, so a bad later flag
            // does not undo a good earlier one.
            if (numbers.size() == 2 && std::ranges::all_of(numbers, usable)) pause = numbers;
        } else if (flag == "--instance-address" || flag == "--instance-stop" || flag == "--instance-quit" ||
                   flag == "--instance-open") {
            const auto address = InstanceAddress::parse(value);
            if (!address) continue;
            if (std::ranges::find(addresses, *address) == addresses.end()) addresses.push_back(*address);
            if (flag == "--instance-stop") stop.push_back(*address);
            if (flag == "--instance-quit") quit.push_back(*address);
            if (flag == "--instance-open") open.push_back(*address);
        }
    }
}

// The Qt application object must exist by now, since Qt takes the arguments from it.
InstanceLaunchOptions InstanceLaunchOptions::fromProcess() {
    std::vector<std::string> arguments;
    for (const auto& argument : QCoreApplication::arguments()) arguments.push_back(argument.toStdString());
    std::map<std::string, std::string> environment;
    const auto system = QProcessEnvironment::systemEnvironment();
    for (const auto& name : system.keys()) environment[name.toStdString()] = system.value(name).toStdString();
    return InstanceLaunchOptions(arguments, environment);
}
