// SPDX-License-Identifier: GPL-3.0-or-later
/* The whole content of a file, for the test helper programs written in C. */
#pragma once

#include <stdio.h>
#include <stdlib.h>

/* A new buffer (free it) with the file's bytes and their count in size; NULL when the file
 * cannot be read. */
static inline unsigned char *readFile(const char *name, long *size)
{
    FILE *file = fopen(name, "rb");
    if (!file)
        return NULL;
    fseek(file, 0, SEEK_END);
    *size = ftell(file);
    fseek(file, 0, SEEK_SET);
    unsigned char *data = malloc(*size > 0 ? (size_t)*size : 1);
    if (*size > 0 && fread(data, 1, (size_t)*size, file) != (size_t)*size) {
        fclose(file);
        free(data);
        return NULL;
    }
    fclose(file);
    return data;
}
