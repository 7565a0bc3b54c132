// HMAC-SHA256, enough to sign the keeper's records; the keeper links nothing but libc.
#ifndef LARKSPAN_KEEPER_SHA256_H
#define LARKSPAN_KEEPER_SHA256_H

#include <stddef.h>
#include <stdint.h>

// Writes the MAC of `data` under `key` as 64 lowercase hex digits and a NUL into `hex`.
void hmac_sha256_hex(const uint8_t* key, size_t key_len, const uint8_t* data, size_t len, char hex[65]);

#endif
