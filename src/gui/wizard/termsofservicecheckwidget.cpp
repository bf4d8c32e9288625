// The countdown widget of the terms-of-service page.
#include "termsofservicecheckwidget.h"

#include "configfile.h"
#include "qprogressindicator.h"
#include "theme.h"
#include "wizardcommon.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>
#include <QVBoxLayout>

static void initTermsWidgetResources()
{
    Q_INIT_RESOURCE(wizard);
}

namespace HVC {

Q_LOGGING_CATEGORY(lcTosCheckWidget, "brevora.gui.wizard.termsofservicecheckwidget", QtInfoMsg)

namespace {
    constexpr int tickIntervalMs = 1000;
    constexpr int linkCopiedTicks = 3;
} // namespace

TermsOfServiceCheckWidget::TermsOfServiceCheckWidget(QWidget *parent)
    : QWidget(parent)
    , _progressIndicator(new QProgressIndicator(this))
{
    initTermsWidgetResources();
    setupUi();
    _pollTimer.setInterval(tickIntervalMs);
    connect(&_pollTimer, &QTimer::timeout, this, &TermsOfServiceCheckWidget::slotPollTimerTimeout);
    connect(_openLinkButton, &QPushButton::clicked, this, &TermsOfServiceCheckWidget::slotOpenBrowser);
    connect(
        _copyLinkButton, &QPushButton::clicked, this, &TermsOfServiceCheckWidget::slotCopyLinkToClipboard);

    auto policy = _progressIndicator->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    _progressIndicator->setSizePolicy(policy);
    _progressLayout->addWidget(_progressIndicator);

    _progressLayout->setEnabled(false);
    _statusLabel->hide();
    _progressIndicator->hide();
    _progressIndicator->stopAnimation();
    _openLinkButton->setEnabled(true);
    _copyLinkButton->setEnabled(true);
    customizeStyle();
}

void TermsOfServiceCheckWidget::setupUi()
{
    setObjectName(QStringLiteral("TermsOfServiceCheckWidget"));
    setWindowTitle(tr("Terms of Service"));
    resize(597, 387);
    setMinimumSize(500, 280);

    auto *outer = new QVBoxLayout(this);
    outer->setObjectName(QStringLiteral("verticalLayout_2"));
    outer->addStretch(1);
    auto *inner = new QVBoxLayout;
    inner->setObjectName(QStringLiteral("verticalLayout"));
    outer->addLayout(inner);
    outer->addStretch(1);

    _logoLabel = new QLabel(QStringLiteral("Logo"), this);
    _logoLabel->setObjectName(QStringLiteral("logoLabel"));
    _logoLabel->setAlignment(Qt::AlignCenter);
    inner->addWidget(_logoLabel);
    inner->addSpacing(12);

    _label = new QLabel(tr("Switch to your browser to accept the terms of service"), this);
    _label->setObjectName(QStringLiteral("label"));
    _label->setAlignment(Qt::AlignCenter);
    _label->setWordWrap(true);
    auto labelFont = _label->font();
    labelFont.setPointSize(12);
    labelFont.setBold(true);
    _label->setFont(labelFont);
    inner->addWidget(_label);
    inner->addSpacing(12);

    _statusLabel = new QLabel(QStringLiteral("Status"), this);
    _statusLabel->setObjectName(QStringLiteral("statusLabel"));
    _statusLabel->setAlignment(Qt::AlignCenter);
    _statusLabel->setMargin(0);
    inner->addWidget(_statusLabel);

    _progressLayout = new QHBoxLayout;
    _progressLayout->setObjectName(QStringLiteral("progressLayout"));
    inner->addLayout(_progressLayout);
    inner->addSpacing(12);

    auto *buttonRow = new QHBoxLayout;
    buttonRow->setObjectName(QStringLiteral("horizontalLayout_2"));
    buttonRow->addStretch(1);
    auto *buttons = new QHBoxLayout;
    buttons->setObjectName(QStringLiteral("horizontalLayout"));
    for (auto **button : {&_copyLinkButton, &_openLinkButton}) {
        *button = new QPushButton(this);
        auto font = (*button)->font();
        font.setPointSize(9);
        (*button)->setFont(font);
        (*button)->setAutoDefault(true);
        (*button)->setDefault(false);
        buttons->addWidget(*button);
    }
    _copyLinkButton->setObjectName(QStringLiteral("copyLinkButton"));
    _openLinkButton->setObjectName(QStringLiteral("openLinkButton"));
    buttonRow->addLayout(buttons);
    buttonRow->addStretch(1);
    inner->addLayout(buttonRow);
}

void TermsOfServiceCheckWidget::start()
{
    const auto interval = ConfigFile().remotePollInterval();
    qCInfo(lcTosCheckWidget) << "setting remote poll timer interval to" << interval.count() << "msec";
    _secondsInterval = interval.count() / 1000;
    _secondsLeft = _secondsInterval;
    _pollTimer.start();
    QDesktopServices::openUrl(_url);
}

void TermsOfServiceCheckWidget::termsNotAcceptedYet()
{
    _secondsLeft = _secondsInterval;
    _isBusy = false;
    statusChanged(statusPollCountdown);
}

void TermsOfServiceCheckWidget::slotPollTimerTimeout()
{
    if (_isBusy)
        return;
    _isBusy = true;
    const bool due = _secondsLeft < 2;
    --_secondsLeft;
    if (due) {
        statusChanged(statusPollNow);
        emit pollNow();
        return;
    }
    statusChanged(statusPollCountdown);
    _isBusy = false;
}

void TermsOfServiceCheckWidget::statusChanged(Status status)
{
    switch (status) {
    case statusCopyLinkToClipboard:
        _copiedTicks = linkCopiedTicks;
        _statusLabel->setText(tr("Link copied to clipboard."));
        _progressLayout->setEnabled(false);
        _statusLabel->show();
        _progressIndicator->hide();
        _progressIndicator->stopAnimation();
        _openLinkButton->setEnabled(false);
        _copyLinkButton->setEnabled(false);
        break;
    case statusPollNow:
        _copiedTicks = 0;
        _statusLabel->setText(tr("Polling") + QStringLiteral("\u2026"));
        _progressLayout->setEnabled(true);
        _statusLabel->show();
        _progressIndicator->show();
        _progressIndicator->startAnimation();
        _openLinkButton->setEnabled(false);
        _copyLinkButton->setEnabled(false);
        break;
    case statusPollCountdown:
        if (_copiedTicks > 0) {
            --_copiedTicks;
            break;
        }
        _statusLabel->setText(
            tr("Waiting for terms to be accepted") + QStringLiteral("\u2026 (%1)").arg(_secondsLeft));
        _progressLayout->setEnabled(false);
        _statusLabel->show();
        _progressIndicator->hide();
        _progressIndicator->stopAnimation();
        _openLinkButton->setEnabled(true);
        _copyLinkButton->setEnabled(true);
        break;
    }
}

void TermsOfServiceCheckWidget::slotOpenBrowser()
{
    QDesktopServices::openUrl(_url);
}

void TermsOfServiceCheckWidget::slotCopyLinkToClipboard()
{
    statusChanged(statusCopyLinkToClipboard);
    QApplication::clipboard()->setText(_url.toString(QUrl::FullyEncoded));
}

void TermsOfServiceCheckWidget::slotStyleChanged()
{
    customizeStyle();
}

void TermsOfServiceCheckWidget::customizeStyle()
{
    setLogo();
    _progressIndicator->setColor(
        Theme::isDarkColor(palette().color(QPalette::Current, QPalette::Window)) ? Qt::white : Qt::black);
    _openLinkButton->setText(tr("Open Browser"));
    _copyLinkButton->setText(tr("Copy Link"));
    WizardCommon::customizeHintLabel(_statusLabel);
}

void TermsOfServiceCheckWidget::setLogo()
{
    const auto backgroundColor = palette().color(QPalette::Current, QPalette::Window);
    const auto logoIconFileName = Theme::instance()->isBranded()
        ? Theme::hidpiFileName(QStringLiteral("external.png"), backgroundColor, this)
        : Theme::hidpiFileName(QStringLiteral(":/client/theme/colored/external.png"), this);
    _logoLabel->setPixmap(QPixmap(logoIconFileName));
}

} // namespace HVC
