#include "Denormal.h"

#include <gtest/gtest.h>

#include <cmath>

// Built with the project's real flags: the two operations must survive the
// optimiser, so tiny values really become zero and ordinary ones pass.
TEST (DenormalGuard, FlushesTinyValuesAndKeepsOrdinaryOnes)
{
    volatile float tinyF = 3.0e-9f;
    volatile float subnormalF = 1.0e-40f;
    volatile double tinyD = 1.0e-18;  // below half an ulp of 0.1 in double
    volatile float ordinaryF = 0.25f;

    EXPECT_EQ (denormalGuard ((float) tinyF), 0.0f);
    EXPECT_EQ (denormalGuard ((float) subnormalF), 0.0f);
    EXPECT_EQ (denormalGuard (-(float) tinyF), 0.0f);
    EXPECT_EQ (denormalGuard ((double) tinyD), 0.0);
    EXPECT_NEAR (denormalGuard ((float) ordinaryF), 0.25f, 1.0e-7f);
    EXPECT_NE (denormalGuard ((float) 1.0e-5f), 0.0f);
}
