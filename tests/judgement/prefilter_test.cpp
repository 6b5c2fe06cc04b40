#include "judgement/prefilter.hpp"

#include <gtest/gtest.h>
