#!/usr/bin/env python3
"""The reference for datatool convert to netCDF: numpy fromfile and netCDF4-python
writing the same variables with the same chunks and compression.
    nc_reference.py FILE.dat OUT.nc DATE"""
import sys

import netCDF4
import numpy as np

V2_RAW = np.dtype([("start_byte", "<u4"), ("adc1", "<i4"), ("adc2", "<i4"), ("adc3", "<i4"),
                   ("gps_time", "<u4"), ("gps_latitude", "<f4"), ("gps_longitude", "<f4"),
                   ("gps_altitude", "<f4")])
CHUNK = 1 << 16


def seconds(hhmmss):
    h, m, s = hhmmss // 10000, hhmmss // 100 % 100, hhmmss % 100
    valid = (h <= 23) & (m <= 59) & (s <= 59)
    t = (h * 3600 + m * 60 + s).astype(np.int64)
    # midnight: a step back of more than half a day moves on a day, forward goes back one
    tv = t[valid]
    step = np.diff(tv, prepend=tv[:1])
    day = np.cumsum((step < -43200).astype(np.int64) - (step > 43200).astype(np.int64))
    out = np.full(t.shape, np.nan)
    out[valid] = day * 86400 + tv
    return out


def main(path, out, date):
    r = np.fromfile(path, dtype=V2_RAW)
    placed = (r["gps_longitude"] != 0) & (r["gps_latitude"] != 0)
    with netCDF4.Dataset(out, "w", format="NETCDF4") as nc:
        nc.Conventions = "CF-1.8"
        nc.featureType = "trajectory"
        nc.createDimension("obs", len(r))
        opts = dict(zlib=True, complevel=4, shuffle=True, chunksizes=(min(CHUNK, max(1, len(r))),))
        t = nc.createVariable("time", "f8", ("obs",), fill_value=np.nan, **opts)
        t.standard_name, t.units, t.calendar = "time", f"seconds since {date} 00:00:00", "standard"
        t[:] = seconds(r["gps_time"])
        for name, field, units in (("lat", "gps_latitude", "degrees_north"), ("lon", "gps_longitude", "degrees_east"),
                                   ("alt", "gps_altitude", "m")):
            v = nc.createVariable(name, "f4", ("obs",), fill_value=np.float32(np.nan), **opts)
            v.units = units
            v[:] = np.where(placed, r[field], np.float32(np.nan))
        for name in ("adc1", "adc2", "adc3"):
            v = nc.createVariable(name, "i4", ("obs",), **opts)
            v.coordinates = "time lat lon alt"
            v[:] = r[name]
        tr = nc.createVariable("trajectory", str)
        tr.cf_role = "trajectory_id"
        tr[0] = path


if __name__ == "__main__":
    main(*sys.argv[1:4])
