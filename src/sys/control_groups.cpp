#include "sys/system.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

std::vector<std::string> split(const std::string &text, char separator)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator))
        parts.push_back(part);
    return parts;
}

// A limit file holds a count of bytes, or "max" for none.
std::uint64_t limit_in(const std::string &path)
{
    std::ifstream in(path);
    std::uint64_t bytes = 0;
    return in >> bytes ? bytes : 0;
}

std::uint64_t smaller_limit(std::uint64_t a, std::uint64_t b)
{
    return a == 0 ? b : b == 0 ? a : std::min(a, b);
}

// A mounted control group hierarchy: where it is mounted, and which of its
// groups the mount shows as its top.
struct hierarchy {
    std::string mount_point;
    std::string root;
};

// The hierarchy that mountinfo lists of the type ("cgroup2", or "cgroup"
// with controller).
bool find_hierarchy(const std::string &mountinfo, bool version_2, hierarchy &found,
                    const char *controller)
{
    std::istringstream lines(mountinfo);
    for (std::string line; std::getline(lines, line);) {
        const std::vector<std::string> fields = split(line, ' ');
        const auto dash = std::find(fields.begin(), fields.end(), "-");
        if (fields.size() < 5 || dash == fields.end() || fields.end() - dash < 4)
            continue;
        const std::string &type = dash[1];
        const std::vector<std::string> options = split(dash[3], ',');
        const bool wanted =
            version_2 ? type == "cgroup2"
                      : type == "cgroup" &&
                            std::find(options.begin(), options.end(), controller) != options.end();
        if (wanted) {
            found = {fields[4], fields[3]};
            return true;
        }
    }
    return false;
}

// The folder of the group at path within the hierarchy, and those of the
// groups above it up to the hierarchy's top; none when the mount does not
// show the group.
std::vector<std::string> group_folders(const hierarchy &where, const std::string &path)
{
    const std::string root = where.root == "/" ? "" : where.root;
    if (path.compare(0, root.size(), root) != 0)
        return {};
    std::string folder = where.mount_point + path.substr(root.size());
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    std::vector<std::string> folders;
    for (;;) {
        folders.push_back(folder);
        if (folder.size() <= where.mount_point.size())
            return folders;
        folder.erase(folder.rfind('/'));
    }
}

// A control group the process is in, where its hierarchy is mounted.
struct listed_group {
    hierarchy where;
    std::string path;
    bool version_2;
};

// The groups that cgroup_listing (as /proc/self/cgroup lists them) names:
// version 2's, and version 1's of controller, found among the mounts that
// mountinfo lists.
std::vector<listed_group> listed_groups(const std::string &cgroup_listing,
                                        const std::string &mountinfo, const char *controller)
{
    std::vector<listed_group> groups;
    std::istringstream lines(cgroup_listing);
    for (std::string line; std::getline(lines, line);) {
        // "ID:CONTROLLERS:PATH"; the path may itself hold colons.
        const std::size_t first = line.find(':');
        const std::size_t second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos)
            continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        const std::vector<std::string> names = split(controllers, ',');
        hierarchy where;
        if (line.compare(0, first, "0") == 0 && controllers.empty()) {
            if (find_hierarchy(mountinfo, true, where, controller))
                groups.push_back({where, path, true});
        } else if (std::find(names.begin(), names.end(), controller) != names.end()) {
            if (find_hierarchy(mountinfo, false, where, controller))
                groups.push_back({where, path, false});
        }
    }
    return groups;
}

// The processors a quota of quota microseconds each period allows, rounded
// up; 0 for no quota.
unsigned processors_of_quota(double quota, double period)
{
    if (quota <= 0 || period <= 0)
        return 0;
    return static_cast<unsigned>(std::ceil(quota / period));
}

// The processors the quota in a group's folder allows: version 2's cpu.max
// ("QUOTA PERIOD" or "max PERIOD"), or version 1's cpu.cfs_quota_us and
// cpu.cfs_period_us; 0 for none.
unsigned processors_in(const std::string &folder, bool version_2)
{
    double quota = 0, period = 0;
    if (version_2) {
        std::ifstream(folder + "/cpu.max") >> quota >> period;
    } else {
        std::ifstream(folder + "/cpu.cfs_quota_us") >> quota;
        std::ifstream(folder + "/cpu.cfs_period_us") >> period;
    }
    return processors_of_quota(quota, period);
}

} // namespace

std::uint64_t control_group_limit(const std::string &cgroup_listing, const std::string &mountinfo)
{
    std::uint64_t limit = 0;
    for (const listed_group &group : listed_groups(cgroup_listing, mountinfo, "memory"))
        for (const std::string &folder : group_folders(group.where, group.path))
            limit = smaller_limit(
                limit, limit_in(folder + "/" +
                                (group.version_2 ? "memory.max" : "memory.limit_in_bytes")));
    return limit;
}

unsigned control_group_processors(const std::string &cgroup_listing, const std::string &mountinfo)
{
    std::uint64_t fewest = 0;
    for (const listed_group &group : listed_groups(cgroup_listing, mountinfo, "cpu"))
        for (const std::string &folder : group_folders(group.where, group.path))
            fewest = smaller_limit(fewest, processors_in(folder, group.version_2));
    return static_cast<unsigned>(fewest);
}
