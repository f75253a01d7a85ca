#pragma once
#include "readers/readerengine.h"

// The country and region settings reader (reader_country.cpp).
namespace pv::readers {

int ReadCountry(TForm_Main &w, Modbus &link, quint8 stop);
const ReaderDesc &CountryReader();

} // namespace pv::readers
