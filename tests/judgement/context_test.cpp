#include "judgement/context.hpp"

#include <gtest/gtest.h>
