#pragma once
// Seed inputs a fuzz target offers its replay driver.
#include <string>
#include <vector>

std::vector<std::string> FuzzSeeds();
