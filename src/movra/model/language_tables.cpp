// The user-interface texts of both languages: Nynorsk first, then English, with the same keys
// in each (a change to one table needs the same key in the other). Constant data, initialised
// before any code runs.

#include "movra/model/language.hpp"

namespace movra {
namespace {

// Pairs of key and text that find_text searches from the top, so the order matters only if a key
// is repeated. Names in braces are part of the program and must not be translated:
// \"bar_indicator\" needs {current} and {total}, and if the caller supplies no value for a name,
// the whole text is shown unfilled. Neighbouring string literals join into one text, so a long
// entry has no comma between its lines and breaks only where \\n stands. Leading spaces in the
// report and usage texts are indentation and must stay. The views point at literals, which last
// for the whole run.
constexpr LanguageEntry kNynorsk[] = {
    {"name", "Nynorsk"},
    // Main window, transport and beat cards
    {"tap_tempo", "Tapp"},
    {"tap_tempo_close", "Lukk"},
    {"per_minute", "Per minutt:"},
    {"volume", "Volum:"},
    {"subdiv", "Subdiv:"},
    {"subdivision_label", "Underdel:"},
    {"tone", "Tone:"},
    {"midi_status", "MIDI-UT"},
    {"btn_tele", "Telespringar"},
    {"btn_valdres", "Valdresspringar"},
    // Menus
    {"menu_file", "Fil"},
    {"menu_save_preset", "Lagre taktpreset …"},
    {"menu_import_preset", "Importer taktpreset …"},
    {"menu_batch_import", "Batch: Importer mappe med presets …"},
    {"menu_sound_settings", "Lyd / WAV-innstillinger (W)"},
    {"menu_render_click_track", "Lag klikkspor…"},
    {"render_title", "Lag klikkspor"},
    {"render_cycles", "Syklusar:"},
    {"render_rate", "Samplingsrate:"},
    {"render_bits", "Bitar:"},
    {"render_files", "Filer:"},
    {"render_wav", "WAV (klikka)"},
    {"render_midi", "MIDI-fil (notane)"},
    {"render_file", "Fil:"},
    {"render_start", "Lag"},
    {"render_progress", "Lagar klikkspor…"},
    {"render_failed", "Klikksporet kunne ikkje lagast."},
    {"render_nothing", "Vel WAV, MIDI eller begge."},
    {"render_no_file", "Skriv inn ei fil."},
    {"menu_practice", "Øving: innteljing og stille syklar (O)"},
    {"practice_count_in", "Innteljing (syklar):"},
    {"practice_count_in_sound", "Lyd for innteljinga:"},
    {"practice_low_click", "Det låge klikket i lydparet"},
    {"practice_count_in_midi", "MIDI-notar under innteljinga"},
    {"practice_play_cycles", "Spel (syklar):"},
    {"practice_mute_cycles", "Stille deretter (syklar):"},
    {"practice_mute_chance", "Sjanse for stille slag:"},
    {"practice_count_in_label", "Innteljing {n}/{of}"},
    {"practice_silent_label", "Stille"},
    {"menu_about", "Om MOVRA"},
    {"menu_rhythm_pattern", "Rytmemønster"},
    {"menu_norwegian_rhythms", "Norske rytmar"},
    {"menu_world_rhythms", "Verdensmusikk"},
    {"menu_midi", "MIDI"},
    {"menu_midi_in_cc", "INN-kontroller (CC)"},
    {"menu_midi_config", "MIDI konfigurasjon (M)"},
    {"menu_help", "Hjelp"},
    {"menu_manual", "Manual / Hjelp (H)"},
    {"menu_language", "Språk / Language"},
    // Tooltips
    {"tooltip_transport", "Start/Stopp metronom (P)"},
    {"tooltip_sync_all", "Start/Stopp alle instansar (Shift+P)"},
    {"tooltip_mute", "Mute/unmute lyd (S / Shift+S for alle)"},
    {"tooltip_ekg", "Vis/skjul EKG (G)"},
    {"tooltip_keyboard", "Vis/skjul MIDI keyboard (K)"},
    {"tooltip_color_theme", "Bytt fargetema (C)"},
    {"tooltip_simple_view", "Enkel visning (Z)"},
    {"tooltip_tap_tempo", "Tapp takta (. (punktum))"},
    {"tooltip_new_instance", "Ny instans (@)"},
    {"new_instance_failed", "Klarte ikkje å starte ein ny instans: {reason}"},
    {"preset_save_failed", "Klarte ikkje å lagre presetfila {file}: {reason}"},
    {"preset_import_failed", "Klarte ikkje å lese presetfila {file}: {reason}"},
    {"preset_keys_skipped", "Nokre verdiar i {file} vart hoppa over:\n{keys}"},
    {"batch_many_files", "Mappa har {count} presets. Opne kvar av dei som ein eigen instans?"},
    {"batch_start_failed", "Klarte ikkje å starte ein instans for:\n{files}"},
    // Piano keyboard and loop pads
    {"keyboard_window_title", "Sekvenser / MIDI-toneveljar"},
    {"editing_beat", "Redigerer slag:"},
    {"write_mode", "Skriv"},
    {"follow_mode", "Følg"},
    {"bars_label", "Takter:"},
    {"delete_button", "Dearm"},
    {"loops", "Løkker"},
    {"clear_all", "Slett alle"},
    {"delete_single", "Slett enkel"},
    {"waiting_for_input", "Ventar på input..."},
    {"playing", "Spel"},
    {"bar_indicator", "Takt {current}/{total}"},
    {"close_button", "Lukk"},
    // Riff queue
    {"queue_inactive", "Kø: Av"},
    {"queue_oneshot_empty", "ONE-SHOT: [tom]"},
    {"queue_loop_empty", "LOOP: [tom]"},
    {"queue_oneshot_done", "ONE-SHOT: FERDIG"},
    {"queue_oneshot_active", "ONE-SHOT:"},
    {"queue_loop_active", "LOOP:"},
    // Bar counter
    {"tap_tempo_title", "Tapp takta"},
    {"tap_tempo_instruction", "Trykk SPACE for å tappe din gyng"},
    {"beats_per_bar", "Antall slag per takt:"},
    {"beat_count", "Slag:"},
    {"bars_per_minute", "Takter per minutt (CPM):"},
    {"none", "Ingen"},
    {"average_result", "Snittresultat:"},
    {"average_percentage", "Snittprosent:"},
    {"average_time_per_bar", "Gjennomsnittlig tid per takt:"},
    {"seconds_abbr", "sek"},
    {"bars_list", "Takter:"},
    {"none_registered", "Ingen registrert"},
    {"send_to_metronome", "Send gyng og fart til metronom"},
    {"print_report", "Print rapport"},
    {"reset_button", "Nullstill"},
    {"export_to_midi", "Eksporter til MIDI"},
    // The bar counter's saved report
    {"report_title", "TAP TEMPO RAPPORT"},
    {"report_generated", "Generert: {time}"},
    {"report_summary", "OPPSUMMERING"},
    {"report_taktart", "Taktart: {n}/4"},
    {"report_bars", "Antall takter: {n}"},
    {"report_beats", "Totalt antall slag: {n}"},
    {"report_cpm", "Takter per minutt (CPM): {value}"},
    {"report_bpm", "Slag per minutt (BPM): {value}"},
    {"report_averages", "GJENNOMSNITTSVERDIER"},
    {"report_average_bar", "Gjennomsnittlig tid per takt: {value} sekunder"},
    {"report_average_shares", "Gjennomsnittlig prosentfordeling per slag:"},
    {"report_beat_share", "  Slag {n}: {value}%"},
    {"report_details", "DETALJERT TAKTDATA"},
    {"report_bar", "Takt {n}:"},
    {"report_bar_total", "  Total tid: {value} sek"},
    {"report_beat_time", "  Slag {n}: {value} sek ({share}%)"},
    {"report_end", "Slutt på rapport"},
    {"file_save_failed", "Kunne ikkje lagre fila"},
    {"tap_nothing_to_send", "Ingenting å sende enno: tapp minst ein heil takt"},
    {"tap_saved_to", "Lagra i {path}"},
    {"tap_rate_limited", "{rate} takter per minutt er over {max}: sendt som {max}"},
    {"settings_not_saved", "Innstillingane vart ikkje lagra: kan ikkje skrive {path}"},
    // MIDI
    {"midi_config_title", "MIDI Konfigurasjon"},
    {"midi_in", "MIDI INN"},
    {"midi_out", "MIDI UT"},
    {"refresh_ports", "Oppdater portar"},
    {"disconnect_all_inputs", "Koble frå alle inn-portar"},
    {"disconnect_all_outputs", "Koble frå alle ut-portar"},
    {"midi_out_short", "ut"},
    {"midi_in_short", "inn"},
    {"midi_off", "MIDI: Av"},
    {"midi_open_failed", "Kunne ikkje opne {port}: {reason}"},
    // Sound problems, typed values, command line
    {"sound_device_failed",
     "Ingen lyd: lydeininga kunne ikkje opnast ({reason}). MIDI verkar som før."},
    {"sound_server_lost",
     "Ingen lyd: lydtenaren ({reason}) forsvann; prøver å kople til att. MIDI verkar som før."},
    {"sound_sample_missing", "Ingen klikklyd: fann ikkje lydfila {reason}. MIDI verkar som før."},
    {"sound_sample_unreadable",
     "Ingen klikklyd: lydfila kunne ikkje lesast ({reason}). MIDI verkar som før."},
    {"sound_sample_replaced",
     "Lydfila {reason} er ikkje ei brukbar WAV-fil; standardklikket spelar i staden."},
    {"sound_sample_not_found", "Fann ikkje lydfila {reason}; standardklikket spelar i staden."},
    {"file_refused", "Fila {file} vart ikkje lesen ({reason}); ho står urørt."},
    {"file_lock_held", "Ein annan prosess held låsen på {file}; programmet held fram utan han."},
    {"entry_not_number", "«{text}» er ikkje eit tal"},
    {"entry_not_whole", "«{text}» er ikkje eit heiltal"},
    {"entry_empty", "Tomt felt: verdien står"},
    {"usage",
     "Bruk: {program} [--simple] [--preset FIL] [x y [tema]]\n"
     "      {program} [--preset FIL] --render FIL.wav|FIL.mid --cycles N [--rate 44100|48000]\n"
     "                [--bits 16|24]\n"
     "\n"
     "  --simple       start i enkel visning\n"
     "  --preset FIL   last presetfila FIL etter oppstart\n"
     "  --render FIL   skriv N syklusar som klikkspor (.wav) eller MIDI-fil (.mid), utan\n"
     "                 vindauge; --rate og --bits gjeld WAV (44100 Hz, 16 bit om ikkje)\n"
     "  x y            plassen til vindauget på skjermen, i pikslar\n"
     "  tema           fargetema 0–9\n"
     "  --help         vis denne hjelpa\n"
     "  --version      vis versjonen\n"
     "\n"
     "MOVRA_DEBUG=1 viser debug-meldingar i terminalen. Loggen: {log}"},
    // Audio settings window
    {"close", "Lukk"},
    {"enable_wav", "Aktiver WAV-klikk"},
    {"hi_accent", "Hi / aksent:"},
    {"normal_beat", "Vanlig slag:"},
    {"choose", "Velg…"},
    {"available_pairs", "Tilgjengelege par (hi/lo)"},
    {"individual_choice", "Individuelt valg (aksent/vanleg)"},
    {"accent", "Aksent:"},
    {"normal", "Vanleg:"},
    {"use_individual", "Bruk individuelt"},
    {"output_offset", "Lydforseinking:"},
    {"preview_output_offset", "Prøv klikk + MIDI"},
    {"device_buffer", "Lydbuffer:"},
    {"device_buffer_in_use", "i bruk: {ms} ms"},
    // About dialog and manual
    {"about_title", "Om MOVRA"},
    {"about_version", "Versjon"},
    {"about_features_title", "Funksjonar"},
    {"about_intro",
     "Movra er ein metronomapplikasjon med fokus på fleksibilitet og presisjon. Programmet er "
     "utvikla for musikarar som ønskjer full kontroll over taktoppsett, betoning og lydval."},
    {"about_features",
     "• Elastiske taktoppsett i sykluser\n"
     "• Lydar: vel mellom innebygde lydar eller importer eigne WAV-filer\n"
     "• MIDI: MIDI Inn og Ut for integrasjon med kontrollere og eksterne lydkjelder\n"
     "• Sekvenserar: Innebygd sekvensering og looping av MIDI-tonevalg\n"
     "• Lagre og del taktoppsett som presets\n"
     "• Grafisk taktvising med fargekoordinerte betoningar\n"
     "• Tap-tempo med analyse av slagfordeling, eksport til MIDI-fil og taktanalysedata\n"
     "• Køyr fleire instansar med eigne MIDI-sends, i synk eller uavhengig"},
    {"about_summary", "Movra er utvikla av musikar og musikkpedagog Kvellmo (2025)."},
    {"manual_title", "Manual / Hjelp"},
    {"manual_content",
     "MOVRA / Gandrel – Snøggtastar og funksjonar\n"
     "\n"
     "=== TRANSPORT ===\n"
     "  P ............ Start / Pause lokalt\n"
     "  Shift+P ...... Start / Stopp alle instansar (multicast)\n"
     "  M ............ Mute denne instansen\n"
     "  Shift+M ...... Global mute av / på\n"
     "\n"
     "=== VISNING / PANEL ===\n"
     "  Z ............ Enkel / full vising\n"
     "  W ............ Lydpanel (WAV-lydar)\n"
     "  K ............ Klaviatur / MIDI-toneveljar\n"
     "  G ............ Puls / EKG-graf\n"
     "  . (punktum)..  Tapp tempo (taktteljar)\n"
     "  @ ............ Ny instans (neste tema / forskyvd plassering)\n"
     "\n"
     "=== PRESET / DANS ===\n"
     "  T ............ Telespringar-oppsett\n"
     "  V ............ Valdresspringar-oppsett\n"
     "  N / Shift+N .. Neste / førre preset i setlista\n"
     "\n"
     "=== TEMPO / VOLUM / SLAG ===\n"
     "  ← / → ........ Tempo ned / opp\n"
     "  ↑ / ↓ ........ Mastervolum opp / ned\n"
     "  Shift+↑/↓ .... Underdelingsvolum opp / ned\n"
     "  + / - ........ Legg til / fjern slag\n"
     "\n"
     "=== INTERAKTIV SIRKEL (slag & underdelingar) ===\n"
     "  Venstreklikk .. Auke underdeling (+1)\n"
     "  Høgreklikk .... Minke underdeling (-1) (Shift+venstre = -1)\n"
     "  Alt/Option .... Gje steg *2 (±2)\n"
     "  Cmd (⌘) ....... Gje steg *4 (±4) – kan kombinerast med Alt (±8)\n"
     "  Space + drag .. Vertikal dra = jamn justering (gest-fallback)\n"
     "  Dra kant ...... Klikk nær kant og dra: fordel tid mellom to naboslag\n"
     "  (Musehjul) .... Trackpad på mac gjev ikkje alltid hjul-hending → klikk / gest brukt\n"
     "  Underdeling 0 . Stille slag (pause) men tel rytmisk som eitt slag\n"
     "\n"
     "=== KLAVIATURMODUS ===\n"
     "  1–9 .......... Vel slag for redigering\n"
     "  (Valde slag visast i overskrift over klaviaturet)\n"
     "  Bruk musepeikar til å klikke på tangentar\n"
     "  Shift + klikk . Vel same tone for alle slag\n"
     "\n"
     "=== KØ-MODUS (Riff-Sekvens) ===\n"
     "  Q ............ Toggle kø-modus (grønn = aktiv):\n"
     "                 • Grønn 'Kø: Aktiv' = Køen køyrer OG du kan legge til meir!\n"
     "                 • Normal 'Kø' = Kø-modus av\n"
     "  Legg til:      Klikk 'Hent X' eller trykk 1-9 medan knappen er grønn\n"
     "  Automatisk:    Riff skiftar seamless på bar-grenser\n"
     "  Live-append:   Legg til nye riff medan køen køyrer!\n"
     "  Avslutt:       Trykk Q for å stoppe kø-modus\n"
     "\n"
     "=== ANDRE ===\n"
     "  C ............ Neste fargetema\n"
     "\n"
     "=== MERKNADER ===\n"
     "  Instansar synkroniserer via multicast (start / stopp / mute).\n"
     "  WAV-panel: vel aksent- og vanleg lyd per slag (med førehandslytting).\n"
     "  Første slag brukar alltid aksent-lyd."},
    // Tempo trainer and setlists
    {"menu_tempo_trainer", "Tempotrenar …"},
    {"menu_setlist", "Setliste …"},
    {"trainer_title", "Tempotrenar"},
    {"trainer_on", "Tempotrenaren er på"},
    {"trainer_start", "Start (CPM):"},
    {"trainer_target", "Mål (CPM):"},
    {"trainer_by_step", "Steg for steg"},
    {"trainer_step", "Steg (CPM):"},
    {"trainer_every", "Syklusar per steg:"},
    {"trainer_by_ramp", "Jamn overgang"},
    {"trainer_ramp_minutes", "Minutt:"},
    {"trainer_at_target", "Ved målet:"},
    {"trainer_hold", "Hald tempoet"},
    {"trainer_loop", "Byrj frå start igjen"},
    {"trainer_status", "Syklus {cycle}: {cpm} CPM"},
    {"trainer_idle", "Ventar på start"},
    {"setlist_title", "Setliste"},
    {"setlist_name", "Namn:"},
    {"setlist_add", "Legg til …"},
    {"setlist_remove", "Fjern"},
    {"setlist_up", "Opp"},
    {"setlist_down", "Ned"},
    {"setlist_previous", "Førre (Shift+N)"},
    {"setlist_next", "Neste (N)"},
    {"setlist_new", "Ny"},
    {"setlist_open", "Opne …"},
    {"setlist_save", "Lagre …"},
    {"setlist_next_cc", "MIDI CC for neste:"},
    {"setlist_previous_cc", "MIDI CC for førre:"},
    {"setlist_no_cc", "ingen"},
    {"setlist_failed", "Setlista: {reason}"},
};

// Only the current table is searched, so a key left out here would appear on the screen as the
// bare key, not as the Nynorsk text. Placeholders may change place to suit the sentence, and one
// may occur more than once: \"tap_rate_limited\" with rate 240 and max 200 reads \"240 bars per
// minute is above 200: sent as 200\". A name that the Nynorsk text lacks would also need a value
// from the caller. The \"name\" entry is what set_language writes to its log after a switch.
constexpr LanguageEntry kEnglish[] = {
    {"name", "English"},
    // Main window, transport and beat cards
    {"tap_tempo", "Tap"},
    {"tap_tempo_close", "Close"},
    {"per_minute", "Per minute:"},
    {"volume", "Volume:"},
    {"subdiv", "Subdiv:"},
    {"subdivision_label", "Subdiv:"},
    {"tone", "Pitch:"},
    {"midi_status", "MIDI-OUT"},
    {"btn_tele", "Tele"},
    {"btn_valdres", "Valdres"},
    // Menus
    {"menu_file", "File"},
    {"menu_save_preset", "Save beat preset …"},
    {"menu_import_preset", "Import beat preset …"},
    {"menu_batch_import", "Batch: Import folder with presets …"},
    {"menu_sound_settings", "Sound / WAV settings (W)"},
    {"menu_render_click_track", "Render click track…"},
    {"render_title", "Render click track"},
    {"render_cycles", "Cycles:"},
    {"render_rate", "Sample rate:"},
    {"render_bits", "Bits:"},
    {"render_files", "Files:"},
    {"render_wav", "WAV (the clicks)"},
    {"render_midi", "MIDI file (the notes)"},
    {"render_file", "File:"},
    {"render_start", "Render"},
    {"render_progress", "Rendering the click track…"},
    {"render_failed", "The click track could not be rendered."},
    {"render_nothing", "Choose WAV, MIDI or both."},
    {"render_no_file", "Give a file."},
    {"menu_practice", "Practice: count-in and silent cycles (O)"},
    {"practice_count_in", "Count-in (cycles):"},
    {"practice_count_in_sound", "Count-in sound:"},
    {"practice_low_click", "The sample pair's low click"},
    {"practice_count_in_midi", "MIDI notes during the count-in"},
    {"practice_play_cycles", "Play (cycles):"},
    {"practice_mute_cycles", "Then silent (cycles):"},
    {"practice_mute_chance", "Chance of a silent beat:"},
    {"practice_count_in_label", "Count-in {n}/{of}"},
    {"practice_silent_label", "Silent"},
    {"menu_about", "About MOVRA"},
    {"menu_rhythm_pattern", "Rhythm pattern"},
    {"menu_norwegian_rhythms", "Norwegian rhythms"},
    {"menu_world_rhythms", "World rhythms"},
    {"menu_midi", "MIDI"},
    {"menu_midi_in_cc", "IN Controllers (CC)"},
    {"menu_midi_config", "MIDI Configuration (M)"},
    {"menu_help", "Help"},
    {"menu_manual", "Manual / Help (H)"},
    {"menu_language", "Language / Språk"},
    // Tooltips
    {"tooltip_transport", "Start/Stop metronome (P)"},
    {"tooltip_sync_all", "Start/Stop all instances (Shift+P)"},
    {"tooltip_mute", "Mute/unmute audio (S / Shift+S for all)"},
    {"tooltip_ekg", "Show/hide EKG (G)"},
    {"tooltip_keyboard", "Show/hide MIDI keyboard (K)"},
    {"tooltip_color_theme", "Change color theme (C)"},
    {"tooltip_simple_view", "Simple view (Z)"},
    {"tooltip_tap_tempo", "Tap tempo (. (period))"},
    {"tooltip_new_instance", "New instance (@)"},
    {"new_instance_failed", "Could not start a new instance: {reason}"},
    {"preset_save_failed", "Could not save the preset file {file}: {reason}"},
    {"preset_import_failed", "Could not read the preset file {file}: {reason}"},
    {"preset_keys_skipped", "Some values in {file} were skipped:\n{keys}"},
    {"batch_many_files", "The folder holds {count} presets. Open each as an instance of its own?"},
    {"batch_start_failed", "Could not start an instance for:\n{files}"},
    // Piano keyboard and loop pads
    {"keyboard_window_title", "Sequences / MIDI Note Selector"},
    {"editing_beat", "Editing beat:"},
    {"write_mode", "Write"},
    {"follow_mode", "Follow"},
    {"bars_label", "Bars:"},
    {"delete_button", "Dearm"},
    {"loops", "Loops"},
    {"clear_all", "Delete all"},
    {"delete_single", "Delete single"},
    {"waiting_for_input", "Waiting for input..."},
    {"playing", "Playing"},
    {"bar_indicator", "Bar {current}/{total}"},
    {"close_button", "Close"},
    // Riff queue
    {"queue_inactive", "Queue: Inactive"},
    {"queue_oneshot_empty", "ONE-SHOT: [empty]"},
    {"queue_loop_empty", "LOOP: [empty]"},
    {"queue_oneshot_done", "ONE-SHOT: DONE"},
    {"queue_oneshot_active", "ONE-SHOT:"},
    {"queue_loop_active", "LOOP:"},
    // Bar counter
    {"tap_tempo_title", "Tap Tempo"},
    {"tap_tempo_instruction", "Press SPACE to tap your tempo"},
    {"beats_per_bar", "Beats per bar:"},
    {"beat_count", "Beat:"},
    {"bars_per_minute", "Bars per minute (CPM):"},
    {"none", "None"},
    {"average_result", "Average result:"},
    {"average_percentage", "Average percentage:"},
    {"average_time_per_bar", "Average time per bar:"},
    {"seconds_abbr", "sec"},
    {"bars_list", "Bars:"},
    {"none_registered", "None registered"},
    {"send_to_metronome", "Send tempo and feel to metronome"},
    {"print_report", "Print report"},
    {"reset_button", "Reset"},
    {"export_to_midi", "Export to MIDI"},
    // The bar counter's saved report
    {"report_title", "TAP TEMPO REPORT"},
    {"report_generated", "Generated: {time}"},
    {"report_summary", "SUMMARY"},
    {"report_taktart", "Time signature: {n}/4"},
    {"report_bars", "Number of bars: {n}"},
    {"report_beats", "Total number of beats: {n}"},
    {"report_cpm", "Bars per minute (CPM): {value}"},
    {"report_bpm", "Beats per minute (BPM): {value}"},
    {"report_averages", "AVERAGES"},
    {"report_average_bar", "Average time per bar: {value} seconds"},
    {"report_average_shares", "Average share of each beat:"},
    {"report_beat_share", "  Beat {n}: {value}%"},
    {"report_details", "DETAILED BAR DATA"},
    {"report_bar", "Bar {n}:"},
    {"report_bar_total", "  Total time: {value} sec"},
    {"report_beat_time", "  Beat {n}: {value} sec ({share}%)"},
    {"report_end", "End of report"},
    {"file_save_failed", "Could not save the file"},
    {"tap_nothing_to_send", "Nothing to send yet: tap at least one whole bar"},
    {"tap_saved_to", "Saved to {path}"},
    {"tap_rate_limited", "{rate} bars per minute is above {max}: sent as {max}"},
    {"settings_not_saved", "Settings were not saved: cannot write {path}"},
    // MIDI
    {"midi_config_title", "MIDI Configuration"},
    {"midi_in", "MIDI IN"},
    {"midi_out", "MIDI OUT"},
    {"refresh_ports", "Refresh ports"},
    {"disconnect_all_inputs", "Disconnect all inputs"},
    {"disconnect_all_outputs", "Disconnect all outputs"},
    {"midi_out_short", "out"},
    {"midi_in_short", "in"},
    {"midi_off", "MIDI: Off"},
    {"midi_open_failed", "Could not open {port}: {reason}"},
    // Sound problems, typed values, command line
    {"sound_device_failed",
     "No sound: the sound device could not be opened ({reason}). MIDI still works."},
    {"sound_server_lost",
     "No sound: the sound server ({reason}) went away; reconnecting. MIDI still works."},
    {"sound_sample_missing",
     "No click sound: the sound file {reason} was not found. MIDI still works."},
    {"sound_sample_unreadable",
     "No click sound: the sound file could not be read ({reason}). MIDI still works."},
    {"sound_sample_replaced",
     "The sound file {reason} is not a usable WAV file; the default click plays instead."},
    {"sound_sample_not_found",
     "The sound file {reason} was not found; the default click plays instead."},
    {"file_refused", "The file {file} was not read ({reason}); it is left as it is."},
    {"file_lock_held", "Another process holds the lock on {file}; the program goes on without it."},
    {"entry_not_number", "“{text}” is not a number"},
    {"entry_not_whole", "“{text}” is not a whole number"},
    {"entry_empty", "Empty field: the value stays"},
    {"usage",
     "Usage: {program} [--simple] [--preset FILE] [x y [theme]]\n"
     "       {program} [--preset FILE] --render FILE.wav|FILE.mid --cycles N\n"
     "                 [--rate 44100|48000] [--bits 16|24]\n"
     "\n"
     "  --simple       start in the simple view\n"
     "  --preset FILE  load the preset file FILE after start-up\n"
     "  --render FILE  write N cycles as a click track (.wav) or MIDI file (.mid), without a\n"
     "                 window; --rate and --bits apply to WAV (44100 Hz, 16 bit unless given)\n"
     "  x y            the window's place on the screen, in pixels\n"
     "  theme          colour theme 0–9\n"
     "  --help         show this help\n"
     "  --version      show the version\n"
     "\n"
     "MOVRA_DEBUG=1 shows debug records in the terminal. The log: {log}"},
    // Audio settings window
    {"close", "Close"},
    {"enable_wav", "Enable WAV click"},
    {"hi_accent", "Hi / accent:"},
    {"normal_beat", "Normal beat:"},
    {"choose", "Choose…"},
    {"available_pairs", "Available pairs (hi/lo)"},
    {"individual_choice", "Individual choice (accent/normal)"},
    {"accent", "Accent:"},
    {"normal", "Normal:"},
    {"use_individual", "Use individual"},
    {"output_offset", "Sound delay:"},
    {"preview_output_offset", "Try click + MIDI"},
    {"device_buffer", "Sound buffer:"},
    {"device_buffer_in_use", "in use: {ms} ms"},
    // About dialog and manual
    {"about_title", "About MOVRA"},
    {"about_version", "Version"},
    {"about_features_title", "Features"},
    {"about_intro",
     "Movra is a metronome application focused on flexibility and precision. The program is "
     "developed for musicians who want full control over time signatures, accents, and sound "
     "choices."},
    {"about_features",
     "• Elastic beat setups in cycles\n"
     "• Sounds: choose from built-in sounds or import your own WAV files\n"
     "• MIDI: MIDI In and Out for integration with controllers and external sound sources\n"
     "• Sequencer: Built-in sequencing and looping of MIDI note choices\n"
     "• Save and share beat setups as presets\n"
     "• Visual beat display with color-coordinated accents\n"
     "• Tap-tempo with beat distribution analysis, export to MIDI file and timing data\n"
     "• Run multiple instances with individual MIDI sends, synced or independent"},
    {"about_summary", "Movra is developed by musician and music educator Kvellmo (2025)."},
    {"manual_title", "Manual / Help"},
    {"manual_content",
     "MOVRA / Gandrel – Shortcuts and Functions\n"
     "\n"
     "=== TRANSPORT ===\n"
     "  P ............ Start / Pause locally\n"
     "  Shift+P ...... Start / Stop all instances (multicast)\n"
     "  M ............ Mute this instance\n"
     "  Shift+M ...... Global mute on / off\n"
     "\n"
     "=== VIEW / PANELS ===\n"
     "  Z ............ Simple / full view\n"
     "  W ............ Sound panel (WAV sounds)\n"
     "  K ............ Keyboard / MIDI note selector\n"
     "  G ............ Pulse / EKG graph\n"
     "  . (period) ... Tap tempo (bar counter)\n"
     "  @ ............ New instance (next theme / offset placement)\n"
     "\n"
     "=== PRESET / DANCE ===\n"
     "  T ............ Telespringar preset\n"
     "  V ............ Valdresspringar preset\n"
     "  N / Shift+N .. Next / previous preset of the setlist\n"
     "\n"
     "=== TEMPO / VOLUME / BEATS ===\n"
     "  ← / → ........ Tempo down / up\n"
     "  ↑ / ↓ ........ Master volume up / down\n"
     "  Shift+↑/↓ .... Subdivision volume up / down\n"
     "  + / - ........ Add / remove beat\n"
     "\n"
     "=== INTERACTIVE CIRCLE (beats & subdivisions) ===\n"
     "  Left click .... Increase subdivision (+1)\n"
     "  Right click ... Decrease subdivision (-1) (Shift+left = -1)\n"
     "  Alt/Option .... Give step *2 (±2)\n"
     "  Cmd (⌘) ....... Give step *4 (±4) – can be combined with Alt (±8)\n"
     "  Space + drag .. Vertical drag = even adjustment (gesture fallback)\n"
     "  Drag edge ..... Click near edge and drag: distribute time between two neighbor beats\n"
     "  (Mouse wheel) . Trackpad on Mac doesn't always give wheel event → click / gesture used\n"
     "  Subdivision 0 . Silent beat (pause) but counts rhythmically as one beat\n"
     "\n"
     "=== KEYBOARD MODE ===\n"
     "  1–9 .......... Select beat for editing\n"
     "  (Selected beat shown in header above keyboard)\n"
     "  Use mouse pointer to click on keys\n"
     "  Shift + click . Select same note for all beats\n"
     "\n"
     "=== QUEUE MODE (Riff Sequence) ===\n"
     "  Q ............ Toggle queue mode (green = active):\n"
     "                 • Green 'Queue: Active' = Queue is running AND you can add more!\n"
     "                 • Normal 'Queue' = Queue mode off\n"
     "  Add:           Click 'Load X' or press 1-9 while button is green\n"
     "  Automatic:     Riff changes seamless at bar boundaries\n"
     "  Live-append:   Add new riffs while queue is running!\n"
     "  Exit:          Press Q to stop queue mode\n"
     "\n"
     "=== OTHER ===\n"
     "  C ............ Next color theme\n"
     "\n"
     "=== NOTES ===\n"
     "  Instances synchronize via multicast (start / stop / mute).\n"
     "  WAV panel: select accent and normal sound per beat (with preview).\n"
     "  First beat always uses accent sound."},
    // Tempo trainer and setlists
    {"menu_tempo_trainer", "Tempo trainer …"},
    {"menu_setlist", "Setlist …"},
    {"trainer_title", "Tempo trainer"},
    {"trainer_on", "Tempo trainer on"},
    {"trainer_start", "Start (CPM):"},
    {"trainer_target", "Target (CPM):"},
    {"trainer_by_step", "Step by step"},
    {"trainer_step", "Step (CPM):"},
    {"trainer_every", "Cycles per step:"},
    {"trainer_by_ramp", "Smooth ramp"},
    {"trainer_ramp_minutes", "Minutes:"},
    {"trainer_at_target", "At the target:"},
    {"trainer_hold", "Hold the tempo"},
    {"trainer_loop", "Start again"},
    {"trainer_status", "Cycle {cycle}: {cpm} CPM"},
    {"trainer_idle", "Waiting for play"},
    {"setlist_title", "Setlist"},
    {"setlist_name", "Name:"},
    {"setlist_add", "Add …"},
    {"setlist_remove", "Remove"},
    {"setlist_up", "Up"},
    {"setlist_down", "Down"},
    {"setlist_previous", "Previous (Shift+N)"},
    {"setlist_next", "Next (N)"},
    {"setlist_new", "New"},
    {"setlist_open", "Open …"},
    {"setlist_save", "Save …"},
    {"setlist_next_cc", "MIDI CC for next:"},
    {"setlist_previous_cc", "MIDI CC for previous:"},
    {"setlist_no_cc", "none"},
    {"setlist_failed", "Setlist: {reason}"},
};

}  // namespace

// Nynorsk has to stay first, because LanguageState begins at element 0. The codes are what
// find_language compares and what the language file stores, so changing one makes earlier saved
// choices invalid and they fall back to the default. Each span takes its length from its array, so
// entries can be added without a count to update; a third language needs a larger size both here
// and in the header. constinit makes the compiler refuse any initialisation at run time, so the
// tables can be used even by code that runs before main.
constinit const std::array<LanguageTable, 2> LANGUAGES{{{"nn", kNynorsk}, {"en", kEnglish}}};

}  // namespace movra
