// A fresh folder under /tmp for one test, removed with everything in it afterwards.
#pragma once

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

struct Temp_Folder {
    std::string path;
    Temp_Folder() {
        char t[] = "/tmp/kivo-msgs-XXXXXX";
        const char* p = mkdtemp(t);
        EXPECT_NE(p, nullptr);
        path = p ? p : "/tmp";
    }
    ~Temp_Folder() {
        std::string cmd = "rm -rf '" + path + "'";
        if (path.size() > 5) (void)std::system(cmd.c_str());
    }
};
