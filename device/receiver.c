/* SPDX-License-Identifier: MIT */
/*
 * A receiver for tromvel's stream behind a UART: bytes come in by interrupt into a ring, the
 * line is held with XOFF when the ring fills and released with XON once it has drained, the
 * stream is decoded with tromvel/decode.h into a byte count and a CRC-32, and a report goes to
 * the host by semihosting, with the verdict as the exit status.
 *
 * Every hold is watched from the interrupt. What a stopped sender still delivers after XOFF (the
 * skid: what its terminal holds, and what crosses while XOFF travels) is bounded whatever the
 * line's speed; a sender that does not stop delivers for as long as the hold lasts. So a flash
 * write's hold lasts until the line has gone quiet, and more than SKID_LIMIT bytes in any hold
 * is a line that did not stop. A hold for the ring alone ends once the ring has drained.
 *
 * Settings, words on the emulator's command line:
 *   flash=MS:KIB  stop reading for MS milliseconds every KIB KiB of output, held by XOFF, as a
 *                 board that writes its flash does;
 *   boot=KIB:END  send "BOOT OK\r\n" every KIB KiB of stream until END KiB (or to the end), as a
 *                 board that talks does.
 */
#include "board.h"
#include "crc32.h"
#include "device.h"
#include "text.h"
#include "tromvel/decode.h"

#include <stddef.h>
#include <stdint.h>

#define XON 0x11
#define XOFF 0x13

/* Room for the skid of a pseudo-terminal (20 KiB on Linux) above the high mark. */
#define RING_SIZE 32768U
#define RING_HIGH 8192U
#define RING_LOW 2048U
/* The room the ring has above its high mark: more after XOFF is a line that did not stop. */
#define SKID_LIMIT (RING_SIZE - RING_HIGH)
/* A hold ends once no byte has come for as long as the line took to carry QUIET_BYTES outside
   the holds, and at least HOLD_QUIET_MIN_MS: an emulator that the host stalls stalls longer as
   its line runs slower, and a stall must not pass for a quiet line. */
#define QUIET_BYTES 16384U
#define HOLD_QUIET_MIN_MS 100U
/* The stream ends when its last 2048 bytes are zeros and the line has been quiet this long. */
#define END_QUIET_MS 1000U
/* A stream that stops short is given up after this long. */
#define GIVE_UP_MS 5000U
#define HOLDS_LISTED 32U

static uint8_t ring[RING_SIZE];
static volatile uint32_t ring_head; /* written by the interrupt only */
static volatile uint32_t ring_tail; /* written by the main loop only */

struct hold {
    uint32_t begin;
    uint32_t end;
    uint32_t last_byte; /* when its last byte came, or begin */
    uint32_t bytes;     /* after XOFF */
    uint32_t longest_gap;
    uint32_t quiet_ms; /* the quiet it waits for */
    uint8_t flash;
    uint8_t quiet; /* it ended on a quiet line */
};

/* State shared with the interrupt; changed with interrupts off in the main loop. */
static volatile uint8_t holding;
static volatile uint8_t held_by_ring;
static volatile uint8_t held_by_flash;
static volatile uint32_t last_byte_at;
static volatile uint32_t first_byte_at;
static volatile uint32_t received;
static volatile uint32_t overrun;
static volatile uint32_t flowing_since; /* the first byte or the last XON */
static volatile uint32_t flowing_from;  /* bytes received by then */
static struct hold current;

static struct hold holds[HOLDS_LISTED];
static uint32_t hold_count;
static uint32_t released_at;
static uint32_t free_bytes; /* received outside the holds, and in how long */
static uint32_t free_ms;
static uint32_t in_holds;
static uint32_t did_not_stop;
static uint32_t went_quiet;
static uint32_t first_not_stopped; /* its number and bytes */
static uint32_t first_not_stopped_bytes;
static uint32_t most_bytes;
static uint32_t longest_gap;
static uint32_t min_quiet_ms = UINT32_MAX;

/* The line's rate outside the holds, in bytes per second; 0 before it is known. */
static uint32_t free_rate(void) {
    if (free_ms == 0) {
        return 0;
    }
    /* In two parts, as the product would not fit in 32 bits. */
    return free_bytes / free_ms * 1000U + free_bytes % free_ms * 1000U / free_ms;
}

/* With interrupts off. */
static void hold_begin(uint8_t by_flash) {
    if (holding) {
        current.flash |= by_flash;
        return;
    }
    board_uart_send(XOFF);
    holding = 1;
    const uint32_t now = device_millis();
    if (received != 0) {
        free_bytes += received - flowing_from;
        free_ms += now - flowing_since;
    }
    const uint32_t rate = free_rate();
    const uint32_t quiet = rate == 0 ? 0 : QUIET_BYTES * 1000U / rate;
    current.begin = now;
    current.end = now;
    current.last_byte = now;
    current.bytes = 0;
    current.longest_gap = 0;
    current.quiet_ms = quiet > HOLD_QUIET_MIN_MS ? quiet : HOLD_QUIET_MIN_MS;
    current.flash = by_flash;
}

/* With interrupts off. */
static void hold_end(uint32_t now) {
    board_uart_send(XON);
    holding = 0;
    released_at = now;
    flowing_since = now;
    flowing_from = received;
    current.end = now;
    in_holds += current.bytes;
    if (current.bytes > SKID_LIMIT) {
        if (did_not_stop++ == 0) {
            first_not_stopped = hold_count;
            first_not_stopped_bytes = current.bytes;
        }
    } else if (current.bytes > most_bytes) {
        most_bytes = current.bytes;
    }
    current.quiet = current.bytes <= SKID_LIMIT && now - current.last_byte >= current.quiet_ms;
    if (current.quiet) {
        ++went_quiet;
        if (now - current.last_byte < min_quiet_ms) {
            min_quiet_ms = now - current.last_byte;
        }
    }
    if (current.longest_gap > longest_gap) {
        longest_gap = current.longest_gap;
    }
    if (hold_count < HOLDS_LISTED) {
        holds[hold_count] = current;
    }
    ++hold_count;
}

void receiver_take(uint8_t byte) {
    const uint32_t now = device_millis();
    if (holding) {
        if (now - current.last_byte > current.longest_gap) {
            current.longest_gap = now - current.last_byte;
        }
        ++current.bytes;
        current.last_byte = now;
    }
    if (received == 0) {
        first_byte_at = now;
        flowing_since = now;
    }
    ++received;
    last_byte_at = now;
    const uint32_t head = ring_head;
    const uint32_t used = head - ring_tail;
    if (used == RING_SIZE) {
        /* What a UART does when nobody reads it: the byte is lost. */
        ++overrun;
        return;
    }
    ring[head % RING_SIZE] = byte;
    ring_head = head + 1;
    if (used + 1 >= RING_HIGH && !held_by_ring) {
        held_by_ring = 1;
        hold_begin(0);
    }
}

static void release_if_drained(void) {
    const uint32_t mask = device_irq_off();
    if (held_by_ring && ring_head - ring_tail < RING_LOW) {
        held_by_ring = 0;
    }
    if (holding && !held_by_ring && !held_by_flash) {
        const uint32_t now = device_millis();
        if (!current.flash || current.bytes > SKID_LIMIT ||
            now - current.last_byte >= current.quiet_ms) {
            hold_end(now);
        }
    }
    device_irq_restore(mask);
}

/* Busy, as a flash write keeps the processor; the clock, a device of the emulator, is asked
   only now and then. */
static void wait_ms(uint32_t ms) {
    const uint32_t begin = device_millis();
    while (device_millis() - begin < ms) {
        for (volatile uint32_t spin = 0; spin < 10000U; ++spin) {
        }
    }
}

/* A number after "name=" in the command line, and one after the ':' that may follow it. */
static int setting(const char* command_line, const char* name, uint32_t* first, uint32_t* second) {
    for (const char* word = command_line; *word != '\0'; ++word) {
        if (word != command_line && word[-1] != ' ') {
            continue;
        }
        const char* at = word;
        const char* want = name;
        while (*want != '\0' && *at == *want) {
            ++at;
            ++want;
        }
        if (*want != '\0' || *at != '=') {
            continue;
        }
        uint32_t* target = first;
        *first = 0;
        *second = 0;
        for (++at; *at != '\0' && *at != ' '; ++at) {
            if (*at == ':') {
                target = second;
            } else if (*at >= '0' && *at <= '9') {
                *target = *target * 10U + (uint32_t)(*at - '0');
            }
        }
        return 1;
    }
    return 0;
}

/* What the command line asks for, in bytes. */
struct settings {
    uint32_t flash_ms;
    uint32_t flash_every; /* of decoded file */
    uint32_t boot_every;  /* of stream */
    uint32_t boot_end;
};

static struct settings read_settings(void) {
    /* qemu puts the kernel's path first, which may be long. */
    static char command_line[1024];
    struct settings settings = {0, 0, 0, 0};
    if (device_command_line(command_line, sizeof command_line) == 0) {
        command_line[0] = '\0';
    }
    command_line[sizeof command_line - 1] = '\0';
    setting(command_line, "flash", &settings.flash_ms, &settings.flash_every);
    setting(command_line, "boot", &settings.boot_every, &settings.boot_end);
    settings.flash_every *= 1024U;
    settings.boot_every *= 1024U;
    settings.boot_end = settings.boot_end == 0 ? UINT32_MAX : settings.boot_end * 1024U;

    begin_line();
    put("flash ");
    put_number(settings.flash_ms);
    put(" ms every ");
    put_number(settings.flash_every / 1024U);
    put(" KiB, boot every ");
    put_number(settings.boot_every / 1024U);
    put(" KiB");
    end_line();
    return settings;
}

/* The last TROMVEL_TRAILER_SIZE stream bytes, held back from the decoder. */
static uint8_t held_back[TROMVEL_TRAILER_SIZE];

/* The stream as the main loop has taken it from the ring. */
struct stream {
    struct tromvel_decoder decoder;
    uint32_t taken; /* from the ring */
    uint32_t held;  /* in held_back */
    uint32_t held_at;
    uint32_t zeros; /* the zeros the bytes taken end with */
    uint32_t size;  /* decoded */
    uint32_t crc;
    int trailer_intact;
    int status;
};

/* Decodes what the ring holds, up to a chunk, all but the bytes held back; returns how much it
   took. */
static uint32_t take(struct stream* stream) {
    uint8_t chunk[256];
    size_t out = 0;
    const uint32_t tail = ring_tail;
    uint32_t available = ring_head - tail;
    if (available > sizeof chunk) {
        available = sizeof chunk;
    }
    for (uint32_t i = 0; i < available; ++i) {
        const uint8_t byte = ring[(tail + i) % RING_SIZE];
        if (stream->held == TROMVEL_TRAILER_SIZE) {
            chunk[out++] = held_back[stream->held_at];
        } else {
            ++stream->held;
        }
        held_back[stream->held_at] = byte;
        stream->held_at = (stream->held_at + 1U) % TROMVEL_TRAILER_SIZE;
        stream->zeros = byte == 0 ? stream->zeros + 1U : 0;
    }
    ring_tail = tail + available;
    stream->taken += available;
    const size_t got = tromvel_decode(&stream->decoder, chunk, out, chunk);
    stream->crc = crc32_update(stream->crc, chunk, got);
    stream->size += (uint32_t)got;
    return available;
}

/* The line is held for it and for as long after as a flash hold needs. */
static void flash_write(uint32_t ms) {
    uint32_t mask = device_irq_off();
    held_by_flash = 1;
    hold_begin(1);
    device_irq_restore(mask);
    wait_ms(ms);
    mask = device_irq_off();
    held_by_flash = 0;
    device_irq_restore(mask);
}

/* Whether the stream is over, once the line has been quiet: at its trailer, at damage, or cut
   short. */
static int ended(struct stream* stream) {
    if (received == 0) {
        return 0;
    }
    /* The later of the last byte and the last XON, read before the clock: a byte that comes in
       between must not be later than now. */
    const uint32_t last = last_byte_at - released_at < 0x80000000U ? last_byte_at : released_at;
    const uint32_t now = device_millis();
    if (stream->held == TROMVEL_TRAILER_SIZE && stream->zeros >= TROMVEL_TRAILER_SIZE &&
        !stream->decoder.in_escape && now - last >= END_QUIET_MS) {
        stream->trailer_intact = 1;
        return 1;
    }
    return (stream->decoder.status != TROMVEL_INTACT && now - last >= END_QUIET_MS) ||
           now - last >= GIVE_UP_MS;
}

static void receive(const struct settings* settings, struct stream* stream) {
    tromvel_decoder_init(&stream->decoder);
    uint32_t next_flash = settings->flash_every;
    uint32_t next_boot = settings->boot_every;
    for (;;) {
        const uint32_t available = take(stream);
        if (settings->flash_every != 0 && stream->size >= next_flash) {
            next_flash += settings->flash_every;
            flash_write(settings->flash_ms);
        }
        if (settings->boot_every != 0 && stream->taken >= next_boot &&
            next_boot <= settings->boot_end) {
            next_boot += settings->boot_every;
            for (const char* text = "BOOT OK\r\n"; *text != '\0'; ++text) {
                board_uart_send((uint8_t)*text);
            }
        }
        release_if_drained();

        if (available != 0 || holding) {
            continue;
        }
        if (ended(stream)) {
            break;
        }
        /* Masked, so that a byte that comes after the look at the ring still wakes it. */
        const uint32_t mask = device_irq_off();
        if (ring_head == ring_tail) {
            device_sleep();
        }
        device_irq_restore(mask);
    }
    /* Without the trailer, what is held back is the stream's end: it is decoded too. */
    if (!stream->trailer_intact) {
        for (uint32_t i = 0; i < stream->held; ++i) {
            uint8_t byte = held_back[(stream->held_at + TROMVEL_TRAILER_SIZE - stream->held + i) %
                                     TROMVEL_TRAILER_SIZE];
            const size_t got = tromvel_decode(&stream->decoder, &byte, 1, &byte);
            stream->crc = crc32_update(stream->crc, &byte, got);
            stream->size += (uint32_t)got;
        }
    }
    stream->status = tromvel_decode_finish(&stream->decoder);
}

static void report_hold(uint32_t number, const struct hold* h) {
    begin_line();
    put("hold ");
    put_number(number);
    put(h->flash ? " flash" : " ring");
    put(" at ");
    put_number(h->begin - first_byte_at);
    put(" ms, quiet ");
    put_number(h->quiet_ms);
    put(" ms: ");
    put_number(h->bytes);
    put(" bytes after XOFF in ");
    put_number(h->last_byte - h->begin);
    put(" ms, longest gap ");
    put_number(h->longest_gap);
    put(" ms, ");
    if (h->bytes > SKID_LIMIT) {
        put("did not stop");
    } else if (h->quiet) {
        put("then quiet ");
        put_number(h->end - h->last_byte);
        put(" ms");
    } else {
        put("released as the ring drained");
    }
    end_line();
}

/* The rule that decided on the holds. */
static void report_rule(void) {
    begin_line();
    if (did_not_stop != 0) {
        put("rule: hold ");
        put_number(first_not_stopped + 1);
        put(": ");
        put_number(first_not_stopped_bytes);
        put(" bytes after XOFF, more than a stopped line holds (");
        put_number(SKID_LIMIT);
        put("): the line did not stop");
    } else if (hold_count != 0) {
        put("rule: every hold took at most ");
        put_number(most_bytes);
        put(" bytes after XOFF, no more than a stopped line holds (");
        put_number(SKID_LIMIT);
        put("), and ");
        put_number(went_quiet);
        put(" went quiet");
    } else {
        put("rule: no hold");
    }
    end_line();
}

/* Returns whether the run passed. */
static int report(const struct stream* stream) {
    begin_line();
    put("bytes ");
    put_number(stream->size);
    put(" crc32 ");
    put_hex(stream->crc, 8);
    end_line();

    begin_line();
    put("stream ");
    put_number(received);
    put(" bytes in ");
    const uint32_t span = last_byte_at - first_byte_at;
    put_number(span);
    put(" ms, ");
    /* In two parts, as the product would not fit in 32 bits. */
    put_number(span == 0 ? 0 : received / span * 1000U + received % span * 1000U / span);
    put(" bytes/s");
    end_line();

    begin_line();
    put("damage ");
    if (stream->status == TROMVEL_INTACT) {
        put("none");
    } else {
        put(stream->status == TROMVEL_BAD_ESCAPE  ? "bad-escape"
            : stream->status == TROMVEL_FLOW_BYTE ? "flow-byte"
                                                  : "cut-escape");
        put(" at ");
        put_number((uint32_t)stream->decoder.damage_at);
        put(" byte ");
        put_hex(stream->decoder.damage_byte, 2);
    }
    put(", trailer ");
    put(stream->trailer_intact ? "intact" : "missing");
    put(", overrun ");
    put_number(overrun);
    end_line();

    for (uint32_t i = 0; i < hold_count && i < HOLDS_LISTED; ++i) {
        report_hold(i + 1, &holds[i]);
    }

    begin_line();
    put("holds ");
    put_number(hold_count);
    put(", bytes in holds ");
    put_number(in_holds);
    put(", longest gap ");
    put_number(longest_gap);
    put(" ms, quiet at least ");
    put_number(went_quiet == 0 ? 0 : min_quiet_ms);
    put(" ms, line outside holds ");
    put_number(free_rate());
    put(" bytes/s");
    end_line();

    report_rule();

    const int pass = stream->status == TROMVEL_INTACT && stream->trailer_intact && overrun == 0 &&
                     did_not_stop == 0;
    begin_line();
    put(pass ? "verdict pass" : "verdict fail");
    end_line();
    return pass;
}

void device_main(void) {
    const struct settings settings = read_settings();
    crc32_init();
    device_start_clock(board_clock_hz);
    board_uart_init();
    struct stream stream = {0};
    receive(&settings, &stream);
    device_exit(report(&stream) ? DEVICE_EXIT_PASS : DEVICE_EXIT_FAIL);
}
