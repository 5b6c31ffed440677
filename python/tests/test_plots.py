"""The plots on synthetic data and on real predictions. Each test saves its picture in the
output folder for a person to look at; the checks are on what was drawn."""

import matplotlib
import numpy as np
import pytest
from matplotlib.backends.backend_agg import FigureCanvasAgg
from matplotlib.collections import PolyCollection
from matplotlib.figure import Figure

import vtprop
from vtprop import plots


def lines_by_label(ax):
    return {line.get_label(): line for line in ax.get_lines()}


def test_loss_against_distance_shades_each_pair_of_levels(output_dir):
    distance = np.linspace(1, 200, 60)
    levels = np.array([90, 10, 50, 95, 5])  # any order
    median = 80 + 30 * np.log10(distance)
    offset = {5: -15, 10: -10, 50: 0, 90: 10, 95: 15}
    loss = np.stack([median + offset[p] for p in levels], axis=1)
    fig = plots.plot_loss_vs_distance(distance_km=distance, loss_db=loss,
                                      confidence_percent=levels,
                                      free_space_loss_db=median - 20)
    fig.savefig(output_dir / "loss_synthetic.png", dpi=80)
    ax = fig.axes[0]
    bands = [c for c in ax.collections if isinstance(c, PolyCollection)]
    assert sorted(b.get_label() for b in bands) == ["10 to 90 % confidence",
                                                    "5 to 95 % confidence"]
    # the inner band is the darker one
    alpha = {b.get_label(): b.get_alpha() for b in bands}
    assert alpha["10 to 90 % confidence"] > alpha["5 to 95 % confidence"]
    # the outer band runs along the 5 % and the 95 % curves
    outer = next(b for b in bands if b.get_label().startswith("5 "))
    edge = np.round(outer.get_paths()[0].vertices[:, 1], 6)
    assert np.isin(np.round(median - 15, 6), edge).all()
    assert np.isin(np.round(median + 15, 6), edge).all()
    line = lines_by_label(ax)["50 % confidence"]
    assert np.array_equal(line.get_ydata(), median)
    assert "free space" in lines_by_label(ax)


def test_loss_against_distance_of_an_area_sweep(output_dir):
    result = vtprop.area_sweep(np.geomspace(1, 500, 80), vtprop.AreaParameters(
        system=vtprop.SystemParameters(frequency_mhz=150), tx_height_agl_m=50,
        rx_height_agl_m=10), confidence_percent=[5, 10, 50, 90, 95])
    fig = plots.plot_loss_vs_distance(result, title="150 MHz, 50 m to 10 m")
    fig.savefig(output_dir / "loss_area_sweep.png", dpi=80)
    ax = fig.axes[0]
    assert np.array_equal(lines_by_label(ax)["50 % confidence"].get_ydata(),
                          result.loss_db[:, 2])
    assert np.array_equal(lines_by_label(ax)["free space"].get_ydata(),
                          result.free_space_loss_db)


def test_loss_against_distance_needs_its_arrays():
    with pytest.raises(TypeError, match="distance_km"):
        plots.plot_loss_vs_distance(loss_db=np.zeros((3, 1)))
    with pytest.raises(ValueError, match="confidence_percent"):
        plots.plot_loss_vs_distance(distance_km=[1, 2], loss_db=np.zeros((2, 2)),
                                    confidence_percent=[50])


def test_earth_bulge_is_the_worked_value():
    # midpoint of 100 km at k = 4/3: 50 * 50 / (2 * 4/3 * 6370) km = 147.17 m
    assert plots.earth_bulge_m(50.0, 100.0, 4 / 3) == pytest.approx(147.17, abs=0.01)
    assert plots.earth_bulge_m([0.0, 100.0], 100.0, 4 / 3).tolist() == [0.0, 0.0]


def test_horizons_of_a_knife_edge_are_at_the_edge():
    elevation = np.zeros(101)
    elevation[30] = 500.0
    tx, rx = plots.radio_horizons_km(elevation, 1000.0, 10.0, 10.0, 4 / 3)
    assert (tx, rx) == pytest.approx((30.0, 70.0))
    # on a clear path each terminal's horizon is the other terminal
    assert plots.radio_horizons_km(np.zeros(11), 100.0, 10.0, 10.0, 4 / 3) == \
        pytest.approx((1.0, 1.0))


def test_profile_draws_antennas_line_of_sight_and_horizon_rays(output_dir):
    x = np.arange(121)
    elevation = (300 + 200 * np.exp(-((x - 40) / 6.0) ** 2) + 120 * np.exp(-((x - 85) / 8.0) ** 2)
                 + 10 * np.sin(x / 3.0)).astype(np.float32)
    link = vtprop.predict_link(elevation, 500.0, 30.0, 10.0,
                               system=vtprop.SystemParameters(frequency_mhz=450))
    fig = plots.plot_terrain_profile(elevation, 500.0, link,
                                     title=f"450 MHz, {link.path_type.name.replace('_', ' ')}")
    fig.savefig(output_dir / "profile.png", dpi=80)
    ax = fig.axes[0]
    lines = lines_by_label(ax)
    bulge = plots.earth_bulge_m(x * 0.5, 60.0, link.earth_radius_factor)
    tx_top, rx_top = elevation[0] + 30.0, elevation[-1] + 10.0
    assert lines["line of sight"].get_xdata().tolist() == [0.0, 60.0]
    assert lines["line of sight"].get_ydata() == pytest.approx([tx_top, rx_top])
    assert lines["antennas"].get_ydata() == pytest.approx([elevation[0], tx_top])
    # the transmitter's horizon ray passes through the terrain at its horizon distance
    ray = lines["horizon rays"]
    (x0, x1), (y0, y1) = ray.get_xdata(), ray.get_ydata()
    horizon = link.horizon_distance_km[0]
    ground = np.interp(horizon, x * 0.5, elevation + bulge)
    assert y0 + (y1 - y0) * (horizon - x0) / (x1 - x0) == pytest.approx(ground, abs=1e-6)
    # the model's horizon and the one found on the drawn profile agree
    assert plots.radio_horizons_km(elevation, 500.0, 30.0, 10.0, link.earth_radius_factor) == \
        pytest.approx(tuple(link.horizon_distance_km), abs=0.5)


def test_a_line_of_sight_profile_draws_no_horizon_rays(output_dir):
    # a clear 20 km path: the model's horizon distances are smooth-earth ones, beyond its end
    elevation = np.full(41, 100.0)
    link = vtprop.predict_link(elevation, 500.0, 30.0, 30.0)
    assert link.path_type == vtprop.PathType.line_of_sight
    assert link.horizon_distance_km.min() > 20.0
    for given, name in ((dict(link=link), "profile_line_of_sight.png"),
                        (dict(), "profile_line_of_sight_found.png")):
        fig = plots.plot_terrain_profile(elevation, 500.0, tx_height_agl_m=30,
                                         rx_height_agl_m=30, title="line of sight", **given)
        fig.savefig(output_dir / name, dpi=80)
        ax = fig.axes[0]
        assert "horizon rays" not in lines_by_label(ax)
        # nothing is drawn beyond the path's ends
        for line in ax.get_lines():
            assert 0.0 <= np.min(line.get_xdata()) and np.max(line.get_xdata()) <= 20.0, \
                line.get_label()


def test_profile_takes_a_path():
    path = vtprop.Path(np.linspace(0, 100, 11), 100.0, 5.0, 7.0)
    ax = plots.plot_terrain_profile(path).axes[0]
    assert lines_by_label(ax)["line of sight"].get_ydata() == pytest.approx([5.0, 107.0])


def synthetic_map():
    y, x = np.mgrid[0:80, 0:100]
    relief = 1500 + 400 * np.exp(-((x - 30) ** 2 + (y - 50) ** 2) / 300.0) \
        + 200 * np.sin(x / 9.0) * np.cos(y / 7.0)
    loss = 100 + 20 * np.log10(1 + np.hypot(x - 30, y - 50)) + (relief - 1500) / -20
    loss[:5, :] = np.nan  # not predicted
    return relief, loss


def test_coverage_map_with_colour_bar_transmitter_and_relief(output_dir):
    relief, loss = synthetic_map()
    extent = plots.extent_of((-113.1, 0.001, 0, 37.3, 0, -0.001), 100, 80)
    assert extent == pytest.approx((-113.1, -113.0, 37.22, 37.3))
    fig = plots.plot_coverage(loss, extent=extent, transmitter=(-113.07, 37.25), relief=relief)
    fig.savefig(output_dir / "coverage_synthetic.png", dpi=80)
    ax, colour_bar = fig.axes
    assert "dB" in colour_bar.get_ylabel()
    relief_image, map_image = ax.get_images()
    assert relief_image.get_cmap().name == "gray"
    assert map_image.get_extent() == pytest.approx(list(extent))
    assert map_image.get_array().mask[:5].all() and not map_image.get_array().mask[5:].any()
    mark = lines_by_label(ax)["transmitter"]
    assert (mark.get_xdata()[0], mark.get_ydata()[0]) == (-113.07, 37.25)
    # a degree of longitude drawn shorter than one of latitude, by the cosine of 37.26
    assert ax.get_aspect() == pytest.approx(1 / np.cos(np.radians(37.26)))


@pytest.mark.parametrize("quantity,label,brighter_is_higher", [
    ("loss", "Basic transmission loss (dB)", False),
    ("field", "Field strength (dBuV/m)", True),
    ("power", "Received power (dBm)", True),
])
def test_coverage_map_labels_and_colours_follow_its_quantity(quantity, label,
                                                            brighter_is_higher, output_dir):
    relief, loss = synthetic_map()

    class Map:  # a coverage map result of that quantity
        values = 200 - loss if brighter_is_higher else loss
        geotransform = (-113.1, 0.001, 0, 37.3, 0, -0.001)
        transmitter = (-113.07, 37.25)

    Map.quantity = quantity
    figures = (plots.plot_coverage(Map(), relief=relief, title=quantity),
               plots.plot_coverage(Map.values, quantity=quantity))
    figures[0].savefig(output_dir / f"coverage_{quantity}.png", dpi=80)
    for fig in figures:
        ax, colour_bar = fig.axes
        assert colour_bar.get_ylabel() == label
        # the brighter end of the colours (viridis' yellow) is the stronger signal: the
        # largest value for field and power, the smallest for loss
        colours = ax.get_images()[-1].get_cmap()
        assert (sum(colours(1.0)[:3]) > sum(colours(0.0)[:3])) == brighter_is_higher
    # without an extent the axes are the array's cells, not degrees
    assert figures[1].axes[0].get_xlabel() == "x (map units)"
    # a given label and colours stand
    fig = plots.plot_coverage(Map(), label="margin (dB)", cmap="magma")
    assert fig.axes[1].get_ylabel() == "margin (dB)"
    assert fig.axes[0].get_images()[0].get_cmap().name == "magma"


@pytest.mark.parametrize("extent", [(-113.135, -112.999, 37.36, 37.47),
                                    (-113.1, -113.0, 37.22, 37.3),
                                    (-180.0, 180.0, -60.0, 60.0),
                                    (500000.0, 503000.0, 4127600.0, 4130000.0)],
                         ids=["zion", "synthetic", "world", "projected"])
@pytest.mark.parametrize("figsize", [(7, 6), (4, 4)])
def test_coverage_map_tick_labels_do_not_overlap(extent, figsize):
    fig = Figure(figsize=figsize, layout="constrained")
    FigureCanvasAgg(fig)
    plots.plot_coverage(np.ones((50, 60)), extent=extent, ax=fig.add_subplot())
    fig.canvas.draw()
    ax = fig.axes[0]
    renderer = fig.canvas.get_renderer()
    low, high = sorted(ax.get_xlim())
    boxes = sorted((t.get_window_extent(renderer) for t in ax.get_xticklabels()
                    if t.get_text() and low <= t.get_position()[0] <= high),
                   key=lambda box: box.x0)
    assert len(boxes) >= 2
    for left, right in zip(boxes, boxes[1:]):
        assert left.x1 < right.x0, [t.get_text() for t in ax.get_xticklabels()]


def test_coverage_map_takes_a_map_object():
    class Map:  # what a coverage map result carries
        values = synthetic_map()[1]
        geotransform = (500000.0, 30.0, 0.0, 4130000.0, 0.0, -30.0)
        transmitter = (501500.0, 4128500.0)
    fig = plots.plot_coverage(Map())
    assert fig.axes[0].get_images()[0].get_extent() == \
        pytest.approx([500000.0, 503000.0, 4127600.0, 4130000.0])


def test_every_plot_returns_a_figure_and_draws_on_a_given_axes():
    fig = Figure()
    ax = fig.add_subplot()
    out = plots.plot_coverage(np.ones((3, 3)), ax=ax)
    assert out is fig and isinstance(out, matplotlib.figure.Figure)
