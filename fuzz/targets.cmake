# The fuzz targets, each in fuzz/<target>/ with its seed corpus in fuzz/<target>/corpus/.
set(TOBRIN_FUZZ_TARGETS
  vemo_address
  vemo_entry
  vemo_stream
  bus_decoder
  pcapp_receiver
  image_loader
  wav_loader
  fault_rules
  pcapp_options
  vboard_options
  scenario_parser
  expectation_judge)
