// The emulated PC the game runs in: guest memory and the processor, the
// DOS-extender services, the devices the game programs directly, and the
// time slices that drive them.
#pragma once

#include "dos/calendar.h"
#include "dos/dos_names.h"
#include "dos/files/game_files.h"
#include "dos/le_loader.h"
#include "dos/service_call.h"
#include "dos/sound/sound_blaster.h"
#include "machine/cpu.h"

#include <array>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qln::dos {

class DosMachine : public machine::Host {
public:
    struct Config {
        std::shared_ptr<GameFiles> files; // null: from_program(program, data_folders)
        std::filesystem::path program;
        std::vector<std::filesystem::path> data_folders;
        std::filesystem::path save_dir;  // the game's writable directory
        bool trace = false;              // every interrupt and port access to stderr
        bool log_opens = false;          // every DOS open to stderr
        bool title_skip = false;
        std::function<void(const std::string&)> log;
        bool sound_trace = false;
        // What follows the program's name on its command line, as DOS keeps
        // it in the PSP (at address 0): at most 126 bytes.
        std::string command_tail;
        // The calendar's first day; the host's local date when empty.
        std::optional<Date> start_date;
        // A call no service provides stops the program, as a developer's
        // aid, instead of being answered as the real system answers it.
        bool strict = false;
    };

    static constexpr uint32_t load_bias = 0x7FF0000;
    static constexpr uint32_t return_address = 0x700000;
    static constexpr uint32_t descriptor_table = 0x710000;
    static constexpr uint32_t default_vector = 0x3000;      // IRETD
    static constexpr uint32_t mouse_return = 0x3010;        // POPAD; IRETD
    static constexpr uint32_t dbcs_table = 0x3020;          // two zero bytes: no double-byte lead bytes
    // The BIOS's own handlers of the timer and the keyboard: what a program
    // finds in their vectors before it changes them, and chains to.
    static constexpr uint32_t bios_timer_handler = 0x3030;
    static constexpr uint32_t bios_keyboard_handler = 0x3034;
    static constexpr uint32_t indos_flag = 0x3038;          // DOS 34h: never busy
    static constexpr uint32_t case_routine = 0x303C;        // DOS 38h's far case routine: a RETF
    static constexpr uint32_t case_table = 0x3100;          // DOS 65h: upper case of 80h-FFh
    static constexpr uint32_t terminator_table = 0x3190;    // DOS 65h: file name characters
    static constexpr uint32_t collating_table = 0x31D0;     // DOS 65h: sort order
    static constexpr uint32_t environment_block = 0x3300;   // the program's environment, then its name
    static constexpr uint32_t environment_size = 0x500;
    static constexpr uint16_t environment_selector = 0xFF8; // the descriptor table's last entry
    static constexpr uint32_t vesa_mode_list = 0x3800;      // VESA 4F00h's list, for protected-mode callers
    static constexpr uint32_t video_rom = 0xC0000;          // the VGA BIOS's fonts (blank) and tables
    static constexpr uint32_t bios_ticks = 0x46C;           // 0040:006Ch, and the midnight flag at 0040:0070h
    static constexpr uint32_t text_screen = 0xB8000;
    static constexpr uint32_t video_memory = 0x4200000;
    static constexpr uint32_t english_game_clock = 0x8149554;

    explicit DosMachine(Config&& config);

    // Loads the program and prepares memory, descriptors and registers. Throws.
    void start();

    // --- time slices (time_slice.cpp)
    double run_for(double milliseconds, uint32_t instructions_per_ms);
    uint32_t find_game_clock();
    void install_title_skip();
    void request_title_skip();
    double game_time() const { return game_time_; }
    uint32_t game_clock() const { return game_clock_; }

    // --- input (input.cpp)
    void key(uint8_t scancode);
    void mouse(int x, int y, unsigned buttons);

    // --- video (video.cpp)
    struct VideoMode {
        uint16_t number, width, height, bits;
    };
    static const std::array<VideoMode, 10> vesa_modes;
    void select_bank(unsigned bank);
    void set_mode(uint32_t request);
    void frame(std::vector<uint32_t>& pixels, int& width, int& height, std::vector<uint8_t>* indices = nullptr,
               uint32_t* palette_out = nullptr);
    unsigned video_mode() const { return video_mode_; }
    // Changes whenever what frame() shows may have changed: video memory
    // written (frame() puts a write notice on its pages), the palette, the
    // mode, a restored state. Equal versions: the same picture.
    uint64_t picture_version() const { return memory.noticed_writes + picture_changes_; }
    uint32_t timer_divisor() const { return timer_divisor_; }

    // --- diagnostics (state_file.cpp, diagnostics.cpp)
    // Writes the whole machine as a state file; std::runtime_error when the
    // file cannot be written.
    void save_state(const std::filesystem::path& path);
    // Puts a state file's machine into this started one (restore_state.cpp).
    // A file that is not whole, not this game program's, or not possible in
    // this machine is refused with std::runtime_error, the machine untouched.
    void restore_state(const std::filesystem::path& path);
    // The state file was written for this game program (false for any file
    // that cannot be read).
    bool state_is_ours(const std::filesystem::path& path) const;
    // Why restore_state would refuse the file for its program or its form,
    // empty when it would not; game_time, when given, gets the file's.
    std::string state_problem(const std::filesystem::path& path, double* game_time = nullptr) const;
    std::string status_line() const;
    std::string sound_report() const;
    int resource_files_open() const;
    void check_game_sounds();
    struct LastCall {
        uint8_t vector;
        uint16_t ax;
        uint32_t eip;
    };
    LastCall last_call() const { return {last_vector_, last_ax_, last_eip_}; }

    // --- stopping (dos_machine.cpp)
    void stop(const std::string& message);
    const std::string& stop_message() const { return stop_message_; }
    const std::string& console() const { return console_; }
    // The code the program gave DOS function 4Ch; -1 when it did not exit that way.
    int exit_code() const { return exit_code_; }

    machine::Memory memory;
    machine::Cpu cpu{memory, *this};
    SoundBlaster sound_blaster{memory};
    LoadedProgram program;

    uint64_t outside_events = 0;
    uint64_t timer_ticks = 0;
    uint64_t sb_irqs_withdrawn = 0;

private:
    // machine::Host
    void interrupt(machine::Cpu& cpu, uint8_t vector) override;
    uint32_t port_in(machine::Cpu& cpu, uint16_t port, unsigned size) override;
    void port_out(machine::Cpu& cpu, uint16_t port, unsigned size, uint32_t value) override;

    // The families of services, one file each (services.h).
    friend struct DosConsole;
    friend struct DosFiles;
    friend struct DosDisk;
    friend struct DosSystem;
    friend struct DosCountry;
    friend struct VideoBios;
    friend struct MouseDriver;
    friend struct KeyboardBios;
    friend struct ClockBios;

    // Dispatch (services.cpp): the function's row answers, or what the real
    // system answers for a function it lacks.
    void serve(uint8_t vector, ServiceCall& call);
    // Puts the call's answer where it came from; while it waits, the INT
    // runs again once the machine's time has gone on (false).
    bool answer(const ServiceCall& call);
    // The vectors whose INT the machine answers itself, whatever the program set.
    static bool native_service(uint8_t vector);
    void not_provided(uint8_t vector, ServiceCall& call);
    // Says a thing once per key in the log (strict: stops the program).
    void say_once(uint32_t key, const std::string& text);
    void dpmi_call();
    void simulate_real_mode(uint32_t structure);
    void call_real_mode_procedure(uint32_t structure);
    // The BIOS keyboard (bios_keyboard.cpp).
    bool keyboard_hooked() const;
    // Keys can reach the BIOS's buffer: nobody took the keyboard, or the
    // program's handler passes keys on to the BIOS's.
    bool keyboard_live() const { return !keyboard_hooked() || bios_keyboard_chained_; }
    void bios_key(uint8_t code);
    // The BIOS's timer tick: 0040:006Ch and its midnight flag.
    void bios_tick();
    void install_bios();
    void install_country_tables();
    // Where a vector the program never set leads: the BIOS's timer and
    // keyboard handlers, or an IRETD.
    uint32_t bios_vector(uint8_t vector) const;
    void set_bios_ticks(double time_of_day_ms);
    // DOS's console (dos_console.cpp): output to the host and the log, and
    // keys from the BIOS's buffer.
    void console_write(const char* text, size_t size);
    // A whole line typed at the console, echoed; false while it is being typed.
    bool console_line(std::string& line, size_t max);
    // DOS failure: the code answered and kept for 59h.
    void dos_fail(ServiceCall& call, uint16_t code)
    {
        last_error_ = code;
        call.fail(code);
    }
    bool deliver_mouse_event(uint32_t mask);
    bool deliver_irq(unsigned irq);
    bool deliver_pending();

    // DPMI's answers
    void success() { cpu.eflags &= ~machine::flag::CF; }
    void error(uint32_t code)
    {
        cpu.regs[machine::EAX] = code;
        cpu.eflags |= machine::flag::CF;
    }
    std::string read_name(uint32_t address);
    // Where the save folder keeps a DOS name (its folders made); empty when
    // DOS refuses the name.
    std::filesystem::path save_path(const std::string& name);
    // A file of the save folder by its DOS name, whatever its case; with
    // folder, a folder. Empty when there is none.
    std::filesystem::path find_saved(const std::string& name, bool folder = false);
    uint16_t new_descriptor(uint32_t base, uint32_t limit);
    uint32_t descriptor_base(uint16_t selector);
    void reload_segments();
    bool allocate_block(uint32_t size, uint32_t& address);
    bool free_block(uint32_t address);

    Config config_;
    std::shared_ptr<GameFiles> files_;
    uint32_t program_fingerprint_ = 0;
    uint64_t program_size_ = 0;

    std::string stop_message_;
    std::string console_;
    int exit_code_ = -1;
    uint8_t last_vector_ = 0;
    uint16_t last_ax_ = 0;
    uint32_t last_eip_ = 0;

    // DOS (5.3)
    // What a handle leads to: a file (shared by the handles 45h and 46h
    // made from it, which share its position) or a character device.
    using Device = DosDevice;
    struct OpenFile {
        std::shared_ptr<File> file;
        std::string name;
        bool writable = false;
        bool readable = true;
        Device device = Device::none;
        bool written = false; // since it was opened (IOCTL 00h)
        // DOS's date << 16 | time the file gets when it is closed: the
        // machine's clock at its last write, or what 57h set.
        uint32_t stamp = 0;
    };
    // The machine's clock now as DOS stamps files: date << 16 | time.
    uint32_t dos_stamp_now() const;
    // The handle's entry; null when the handle is not open.
    OpenFile* handle_entry(uint32_t handle);
    // A handle to a character device, as the state files name it ("dev:CON").
    static OpenFile device_handle(Device d);
    // What DOS opens for a program under handles 0 to 4.
    static const std::array<std::pair<int, Device>, 5>& standard_handles();
    // DOS's handles 5 to 254: more are refused, so that a program cannot
    // use up the host's own file descriptors.
    static constexpr size_t max_open_files = 250;
    // What 43h set on the save folder's files that their host cannot keep
    // (archive, hidden, system, read-only), by host path.
    std::map<std::string, uint8_t> attributes_;
    // Regions 5Ch locked, per open file: start, length.
    std::map<const File*, std::vector<std::pair<uint64_t, uint64_t>>> locks_;
    std::map<int, OpenFile> open_files_;
    struct Found {
        std::string name; // upper case
        int64_t size;
        uint8_t attributes;
    };
    std::vector<Found> search_results_;
    uint32_t dta_ = 0;            // linear
    uint16_t dta_segment_ = 0x10; // as the program gave it: a selector, or a real-mode segment
    uint32_t dta_offset_ = 0;
    uint16_t last_error_ = 0;     // for 59h
    uint16_t psp_ = 0x10;         // 50h/51h/62h: the PSP lies at address 0
    std::set<uint32_t> said_;     // say_once's keys
    uint16_t pending_scan_ = 0;   // the scan code an extended key gives on the next console read
    std::string line_typed_;      // a console line being typed (0Ah, reads of handle 0)
    std::string stdin_left_;      // the rest of a typed line not read yet
    std::string console_log_line_;
    bool console_flushed_ = false; // 0Ch emptied the buffer and waits
    bool bios_keyboard_chained_ = false;
    // Conventional memory for DOS and DPMI 0100h: block address -> size, in
    // 256-byte steps from 0x4000 to the end of conventional memory.
    static constexpr uint32_t dos_memory_start = 0x4000, dos_memory_end = 0xA0000;
    std::map<uint32_t, uint32_t> dos_blocks_;
    bool allocate_dos(uint32_t bytes, uint32_t& address);
    // The block made this size in place; false, with the most it can have in
    // room, when the next block or the end of conventional memory is closer.
    bool resize_dos(std::map<uint32_t, uint32_t>::iterator block, uint32_t bytes, uint32_t& room);
    uint32_t largest_dos_block() const;
    // The real-mode interrupt vectors (DPMI 0200h/0201h, DOS 25h/35h from
    // real mode) as segment << 16 | offset; the BIOS's IRET by default.
    static constexpr uint32_t bios_iret = 0xF000FF53;
    std::array<uint32_t, 256> real_vectors_{};
    struct Vector {
        uint32_t offset;
        uint16_t selector;
    };
    std::map<int, Vector> vectors_;
    // The handler the program set for a vector (with DOS 25h, else DPMI 0205h), or null.
    const Vector* program_vector(uint8_t vector) const;

    // DPMI (5.4)
    uint32_t descriptors_used_ = 3;
    std::map<uint32_t, uint32_t> allocated_blocks_;
    std::map<uint32_t, uint32_t> free_blocks_{{0x1100000, 0x2F00000}};

    // Time (5.8)
    double game_time_ = 0;
    int64_t calendar_start_ = 0; // the calendar's day at game time 0, in days from 1970-01-01
    double clock_offset_ = 0;    // what DOS 2Dh moved the time of day by, in milliseconds
    // The DOS clock's milliseconds since the calendar's first midnight.
    double clock_now() const { return game_time_ + clock_offset_ + 43200000.0; }
    // The calendar's day now: the DOS clock starts at noon.
    int64_t today() const;
    double next_tick_ = 0;
    bool tick_pending_ = false;
    bool key_irq_pending_ = false;
    bool sb_irq_pending_ = false;
    double next_sound_check_ = 0;
    uint32_t game_clock_ = 0;
    bool title_active_ = false;
    bool skipping_ = false;

    // Ports (5.6)
    uint8_t pic_mask_ = 0xB8;
    uint32_t timer_divisor_ = 0x10000;
    bool timer_low_next_ = true;
    uint8_t timer_latch_ = 0;
    uint8_t key_latch_ = 0;
    std::array<std::array<uint8_t, 3>, 256> palette_{};
    uint8_t dac_write_index_ = 0, dac_write_step_ = 0, dac_read_index_ = 0, dac_read_step_ = 0;
    unsigned dac_width_ = 6;
    bool retrace_toggle_ = false;

    // Video (5.7)
    unsigned video_mode_ = 0x101;
    unsigned bank_ = 0;
    uint64_t picture_changes_ = 0; // palette, mode and restores, for picture_version

    // Game-sound check (5.10)
    struct Voice {
        double first_seen = 0, play_start = -1, last_seen = 0;
        bool reported = false;
    };
    std::map<std::string, Voice> tracked_voices_;

    // Keyboard and mouse (5.5)
    std::deque<uint8_t> key_queue_;
    std::deque<uint16_t> bios_keys_; // scan code << 8 | character, for INT 16h
    uint8_t bios_shifts_ = 0;        // right Shift 1, left Shift 2, Ctrl 4, Alt 8
    bool bios_extended_ = false;     // an E0 came before
    int mouse_x_ = 2560, mouse_y_ = 1920, mouse_x_max_ = 639, mouse_y_max_ = 479;
    unsigned mouse_buttons_ = 0;
    struct ButtonRecord {
        uint32_t presses = 0, releases = 0;
        int press_x = 0, press_y = 0, release_x = 0, release_y = 0;
    };
    std::array<ButtonRecord, 2> button_records_{};
    int mouse_x_min_ = 0, mouse_y_min_ = 0;
    int mouse_shown_ = -1; // the driver's cursor counter: shown at 0
    int mouse_mickeys_x_ = 0, mouse_mickeys_y_ = 0;
    std::array<uint16_t, 3> mouse_sensitivity_{50, 50, 50};
    uint16_t mouse_page_ = 0;
    // The text screen's cursor (INT 10h), row << 8 | column, per page.
    std::array<uint16_t, 8> cursor_{};
    uint16_t cursor_shape_ = 0x0607;
    uint8_t video_page_ = 0;
    uint8_t pel_mask_ = 0xFF;
    uint32_t handler_offset_ = 0;
    uint16_t handler_selector_ = 0x0008;
    uint32_t handler_mask_ = 0;
    std::deque<uint32_t> mouse_events_;
};

} // namespace qln::dos
