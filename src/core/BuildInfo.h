// The product version and build number this program reports.
#pragma once

constexpr int kProductVersion = 330;
constexpr int kBuildNumber = 43434;
